// The close handler for real: a helper process starts a child and a grandchild and runs it;
// all three must end by the termination signal.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

namespace venquil::app {
namespace {

using namespace std::chrono_literals;

// How pid ended: its wait status, or nullopt when it has not ended within ten seconds (it is
// then killed, so that nothing outlives the test).
std::optional<int> wait_for_end(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t result = waitpid(pid, &status, WNOHANG);
        if (result == pid)
            return status;
        if (result < 0)
            break;
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return std::nullopt;
}

// The first line the helper writes, waiting at most ten seconds for it.
std::string read_line(int fd)
{
    std::string line;
    char c = 0;
    pollfd ready{fd, POLLIN, 0};
    while (poll(&ready, 1, 10000) > 0 && read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

TEST(ShutdownTest, ClosingEndsTheOwnProcessAndEveryDescendant)
{
    // The helper's descendants, orphaned when their parents end, are re-parented to us, so
    // waitpid tells how each of them ended.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char path[] = SHUTDOWN_HELPER;
    char* argv[] = {path, nullptr};
    pid_t helper = 0;
    ASSERT_EQ(posix_spawn(&helper, path, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);

    int child = 0;
    int grandchild = 0;
    const std::string line = read_line(out[0]);
    close(out[0]);
    const bool reported = std::sscanf(line.c_str(), "%d %d", &child, &grandchild) == 2;

    const std::optional<int> helper_status = wait_for_end(helper);
    ASSERT_TRUE(reported) << "helper wrote: " << line;
    const std::optional<int> child_status = wait_for_end(child);
    const std::optional<int> grandchild_status = wait_for_end(grandchild);

    const struct {
        const char* name;
        std::optional<int> status;
    } processes[] = {{"own process", helper_status}, {"child", child_status}, {"grandchild", grandchild_status}};
    for (const auto& p : processes) {
        SCOPED_TRACE(p.name);
        ASSERT_TRUE(p.status.has_value()) << "still running after ten seconds";
        EXPECT_TRUE(WIFSIGNALED(*p.status) && WTERMSIG(*p.status) == SIGTERM)
            << "exit code " << (WIFEXITED(*p.status) ? WEXITSTATUS(*p.status) : -1);
    }
}

}  // namespace
}  // namespace venquil::app
