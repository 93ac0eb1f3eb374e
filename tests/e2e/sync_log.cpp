// Preloaded into kesload by a recording test: each fdatasync appends the
// synced file's size at that moment to the file KESTEST_SYNC_LOG names,
// which is what a power cut then would have left of it.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" int fdatasync(int fd) {
  const auto result = static_cast<int>(syscall(SYS_fdatasync, fd));
  struct stat status {};
  if (const char* log = std::getenv("KESTEST_SYNC_LOG"); log != nullptr && result == 0 && fstat(fd, &status) == 0) {
    char line[32];
    const int n = std::snprintf(line, sizeof line, "%lld\n", static_cast<long long>(status.st_size));
    const int out = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    [[maybe_unused]] const ssize_t written = write(out, line, static_cast<size_t>(n));
    close(out);
  }
  return result;
}
