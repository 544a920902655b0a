// The single-instance lock with real child processes.
#include "plat/instance.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/fixtures/temp_dir.h"

namespace {

// A child that joins, reports what it found ('1' another run, '0' none), and stays until its pipe closes.
struct Joiner {
  pid_t pid = -1;
  int report = -1, hold = -1;

  explicit Joiner(const std::string& lock) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(up[0]);
      close(down[1]);
      const char found = plat::instance_join(lock) ? '1' : '0';
      if (write(up[1], &found, 1) != 1) _exit(2);
      char c;
      while (read(down[0], &c, 1) > 0) {
      }
      _exit(plat::instance_another_runs() == (found == '1') ? 0 : 3);
    }
    close(up[1]);
    close(down[0]);
    report = up[0];
    hold = down[1];
  }
  // What the child found: '1', '0', or 0 when it reported nothing.
  char found() const {
    char c = 0;
    return read(report, &c, 1) == 1 ? c : 0;
  }
  int end() {
    close(hold);
    close(report);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST(Instance, SecondRunSeesTheFirst) {
  TempDir dir;
  const std::string lock = dir / ".instance.lock";
  EXPECT_FALSE(plat::instance_another_runs());

  Joiner first(lock);
  ASSERT_GT(first.pid, 0);
  EXPECT_EQ(first.found(), '0');
  Joiner second(lock);
  ASSERT_GT(second.pid, 0);
  EXPECT_EQ(second.found(), '1');
  EXPECT_EQ(second.end(), 0);
  EXPECT_EQ(first.end(), 0);

  // Both ended, their locks with them.
  Joiner third(lock);
  EXPECT_EQ(third.found(), '0');
  EXPECT_EQ(third.end(), 0);

  EXPECT_FALSE(plat::instance_join(dir / "missing/.instance.lock"));
  EXPECT_FALSE(plat::instance_another_runs());
}

}  // namespace
