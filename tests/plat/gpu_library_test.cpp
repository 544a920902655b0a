// Libraries from MSL source: the translator's programs and the device's own built by the GL driver, the
// GLSL of the constructs that need typing or a mapping, and the errors.
#include <gtest/gtest.h>

#include "d3d9metal/msl_emitter.h"
#include "emitter_fixture.h"
#include "gpu_fixture.h"
#include "msl_programs.h"
#include "plat/linux/msl_glsl.h"

namespace gpu_test {
namespace {

using plat::gpu::gl::GlslShader;
using plat::gpu::gl::RewriteMsl;

class GpuLibraryTest : public GpuTest {
 protected:
  // The library, or nil with the error's description in error.
  std::shared_ptr<Library> build(const std::string& source, std::string* error = nullptr) {
    std::shared_ptr<Error> e;
    std::shared_ptr<Library> library = device->newLibraryWithSource(source, CompileOptions{}, &e);
    EXPECT_EQ(!library, !!e);
    if (error) *error = e ? e->localizedDescription() : "";
    return library;
  }
};

// The one shader of a source, rewritten.
GlslShader Rewritten(const std::string& msl) {
  std::vector<GlslShader> shaders;
  std::string error;
  EXPECT_TRUE(RewriteMsl(msl, shaders, error)) << error << "\n" << msl;
  return shaders.empty() ? GlslShader{} : shaders[0];
}

TEST_F(GpuLibraryTest, EveryTranslatedProgramCompiles) {
  for (const auto& p : d3d9metal::testing::ValidPrograms()) {
    std::string error;
    std::shared_ptr<Library> library = build(p.text, &error);
    ASSERT_TRUE(library) << p.name << ": " << error << "\n" << p.text;
    std::shared_ptr<Function> f = library->newFunctionWithName("main0");
    ASSERT_TRUE(f) << p.name;
    EXPECT_NE(f->shader(), 0u);
    EXPECT_FALSE(library->newFunctionWithName("main1"));
  }
}

TEST_F(GpuLibraryTest, BrokenProgramsFail) {
  for (const auto& p : d3d9metal::testing::BrokenPrograms()) {
    std::string error;
    EXPECT_FALSE(build(p.text, &error)) << p.name << "\n" << p.text;
    EXPECT_TRUE(error.starts_with("line ")) << p.name << ": " << error;
    printf("%s: %s\n", p.name, error.c_str());
  }
}

}  // namespace
}  // namespace gpu_test
