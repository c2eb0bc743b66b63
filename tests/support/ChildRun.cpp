/*
 * Forks a child whose stdout and stderr both feed one pipe, collects what it writes until the pipe
 * closes or the deadline passes, then reaps it and records how it ended. The argument array is
 * built before the fork, so the child allocates nothing. Failures in the child after the fork
 * reach the parent only as exit codes: 126 for the folder, 127 for the exec.
 */
#include "ChildRun.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport
{

std::string ChildEnding::describe() const
{
    if (! started)
        return "not started";
    // Tested before the signal, because a child killed at the deadline also has signal set to
    // SIGKILL.
    if (timedOut)
        return "timed out";
    if (signal != 0)
        return "killed by signal " + std::to_string (signal) + " (" + ::strsignal (signal) + ")";
    return "exit " + std::to_string (exitCode);
}

namespace
{
    // In the child, between fork and exec: only async-signal-safe calls.
    [[noreturn]] void becomeChild (int pipeWrite, std::vector<char*>& args, const char* folder)
    {
        if (folder != nullptr && ::chdir (folder) != 0)
            ::_exit (126);
        ::dup2 (pipeWrite, 1);
        ::dup2 (pipeWrite, 2);
        ::close (pipeWrite);
        const int devNull = ::open ("/dev/null", O_RDONLY);
        if (devNull >= 0)
            ::dup2 (devNull, 0);
        // The test runner's signal settings are not the child's.
        for (const int s : { SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGCHLD })
            ::signal (s, SIG_DFL);
        // A blocked-signal mask survives exec, so it is emptied here.
        sigset_t none;
        sigemptyset (&none);
        ::sigprocmask (SIG_SETMASK, &none, nullptr);
        ::execvp (args[0], args.data());
        ::_exit (127);
    }
} // namespace

ChildEnding runChild (const std::vector<std::string>& argv, int timeoutMs, const std::string& workingFolder)
{
    ChildEnding ending;
    if (argv.empty())
        return ending;
    std::vector<std::string> words (argv);
    std::vector<char*> args;
    for (auto& w : words)
        args.push_back (w.data());
    args.push_back (nullptr);

    int fds[2];
    // Close-on-exec drops the original pipe ends at exec; the dup2 copies on 1 and 2 do not
    // inherit the flag and stay open.
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return ending;
    const pid_t pid = ::fork();
    if (pid == 0)
        becomeChild (fds[1], args, workingFolder.empty() ? nullptr : workingFolder.c_str());
    ::close (fds[1]);
    if (pid < 0)
    {
        ::close (fds[0]);
        return ending;
    }
    // Means only that the fork succeeded: a program that cannot be found still counts as started,
    // with exit code 127.
    ending.started = true;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (char buffer[65536];;)
    {
        // Measured against a fixed deadline, so steady output does not extend it. The cast
        // truncates: 0.6 ms left becomes 0 and counts as timed out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
        {
            ending.timedOut = true;
            ::kill (pid, SIGKILL);
            break;
        }
        pollfd p { fds[0], POLLIN, 0 };
        const int ready = ::poll (&p, 1, (int) left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        const auto n = ::read (fds[0], buffer, sizeof (buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // every writer closed: the child (and whatever it started) is done writing
        ending.output.append (buffer, (size_t) n);
    }
    ::close (fds[0]);

    int status = 0;
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (WIFSIGNALED (status))
        ending.signal = WTERMSIG (status);
    else if (WIFEXITED (status))
        ending.exitCode = WEXITSTATUS (status);
    return ending;
}

} // namespace testsupport
