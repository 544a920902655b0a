qelt_bench(d3d9metal qelt_d3d9metal)
# The shaders come from the tests' token assembler.
target_sources(bench_d3d9metal PRIVATE ${PROJECT_SOURCE_DIR}/tests/d3d9metal/shader_asm.cpp)
target_include_directories(bench_d3d9metal PRIVATE ${PROJECT_SOURCE_DIR}/tests/d3d9metal)
