#include "child_process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "program_command.hpp"

namespace {

// The command that starts the program: the built executable, or whatever
// LIST_PRIMES_COMMAND names (';'-separated, e.g. an emulator and the binary).
std::vector<std::string> program_command() {
    std::vector<std::string> words;
    const char* custom = std::getenv("LIST_PRIMES_COMMAND");
    std::string text = custom && *custom ? custom : LIST_PRIMES_EXE;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(';', start)) != std::string::npos; start = end + 1)
        words.push_back(text.substr(start, end - start));
    words.push_back(text.substr(start));
    return words;
}

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Output of a Windows build ends its lines with CRLF; with
// LIST_PRIMES_FOLD_CRLF set, each CRLF is read as LF so the same expectations
// hold for both builds.
void append_output(std::string& so_far, const char* data, std::size_t size) {
    static const bool fold = std::getenv("LIST_PRIMES_FOLD_CRLF") != nullptr;
    const std::size_t from = so_far.empty() ? 0 : so_far.size() - 1;  // a CR may end the last piece
    so_far.append(data, size);
    if (!fold) return;
    std::size_t out = from;
    for (std::size_t in = from; in < so_far.size(); ++in) {
        if (so_far[in] == '\r' && in + 1 < so_far.size() && so_far[in + 1] == '\n') continue;
        so_far[out++] = so_far[in];
    }
    so_far.resize(out);
}

void fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }

void write_struct(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

// The session leader's part under job control, as an interactive shell
// plays it: it never stops for the terminal itself, runs the program as a
// job, and reports each stop and the end. It takes orders at any time: those
// for a stopped job, and those that move the terminal while the job runs.
[[noreturn]] void be_shell_like_peer(int tty, pid_t program, const termios& shell_mode, int events, int orders,
                                     bool passive) {
    signal(SIGTTOU, SIG_IGN);
    signal(SIGTTIN, SIG_IGN);
    signal(SIGTSTP, SIG_IGN);
    setpgid(program, program);  // also here, so that neither side races the other
    write_struct(events, &program, sizeof program);
    for (;;) {
        int status = 0;
        const pid_t changed = waitpid(program, &status, WUNTRACED | WNOHANG);
        if (changed < 0 && errno != EINTR) _exit(1);
        if (changed == program) {
            peer_event event;
            if (!WIFSTOPPED(status)) {
                event.kind = 'E';
                event.status = status;
                write_struct(events, &event, sizeof event);
                _exit(0);
            }
            event.kind = 'S';
            event.status = WSTOPSIG(status);
            tcgetattr(tty, &event.mode_left);
            if (!passive) {  // a passive peer only reports stops, and leaves the terminal as it is
                tcsetpgrp(tty, getpgrp());
                tcsetattr(tty, TCSADRAIN, &shell_mode);
            }
            write_struct(events, &event, sizeof event);
        }
        pollfd p{orders, POLLIN, 0};
        if (poll(&p, 1, 1) != 1) continue;
        char order = 0;
        if (read(orders, &order, 1) != 1) continue;
        if (order == 'F') {
            tcsetpgrp(tty, program);  // the job gets the terminal, with no signal
        } else if (order == 'G') {
            tcsetpgrp(tty, getpgrp());  // the terminal taken from the running job, with no signal
        } else if (order == 'x') {
            _exit(0);  // the session leader gone, the job left running
        } else if (order == 'f' || order == 'b' || order == 'k' || order == 'z') {
            if (order == 'f' || order == 'z') tcsetpgrp(tty, program);
            // As bash's "kill %1" on a stopped job: SIGTERM, then SIGCONT.
            if (order == 'k') kill(-program, SIGTERM);
            kill(-program, SIGCONT);
            if (order == 'z') {
                // A stop right after the continue, the gap's microseconds later.
                unsigned char gap = 0;
                while (read(orders, &gap, 1) < 0 && errno == EINTR) {
                }
                const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(gap);
                while (std::chrono::steady_clock::now() < until) {
                }
                kill(-program, SIGTSTP);
            }
        } else {
            kill(-program, SIGKILL);
            _exit(1);
        }
    }
}

}  // namespace

bool next_peer_event(const child_process& child, peer_event& event, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    auto* bytes = reinterpret_cast<char*>(&event);
    std::size_t got = 0;
    while (got < sizeof event) {
        pollfd p{child.peer_events, POLLIN, 0};
        const int ready = poll(&p, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = read(child.peer_events, bytes + got, sizeof event - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

void continue_program(const child_process& child, bool foreground) {
    write_all(child.peer_orders, foreground ? "f" : "b");
}

void order_peer(const child_process& child, char order, int gap_us) {
    const char bytes[2] = {order, static_cast<char>(gap_us)};
    write_all(child.peer_orders, std::string_view(bytes, order == 'z' ? 2 : 1));
}

std::string program_command_line() {
    std::string line;
    for (const std::string& word : program_command()) line += (line.empty() ? "'" : " '") + word + "'";
    return line;
}

// What /proc/PID/stat holds after the name in parentheses, which may hold
// anything; empty if the process is gone.
std::string stat_after_name(pid_t pid) {
    std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!stat) return {};
    char text[1024] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    const char* after_name = std::strrchr(text, ')');
    return n == 0 || !after_name ? std::string() : std::string(after_name + 1);
}

// The state letter and process group of a process; false if gone.
bool read_stat(pid_t pid, char& state, pid_t& group) {
    const std::string fields = stat_after_name(pid);
    int parent = 0;
    int pgrp = 0;
    if (std::sscanf(fields.c_str(), " %c %d %d", &state, &parent, &pgrp) != 3) return false;
    group = pgrp;
    return true;
}

char process_state(pid_t pid) {
    char state = 0;
    pid_t group = 0;
    return read_stat(pid, state, group) ? state : 0;
}

double cpu_seconds(pid_t pid) {
    // Fields 14 and 15, utime and stime, are the 12th and 13th after the name.
    unsigned long long user = 0, system = 0;
    if (std::sscanf(stat_after_name(pid).c_str(), " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user,
                    &system) != 2)
        return 0;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int ending_signal_so_far(pid_t child) {
    siginfo_t info{};
    if (child <= 0 || waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return 0;
    return info.si_pid == child && (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) ? info.si_status : 0;
}

// Every process that /proc lists now.
std::vector<pid_t> all_processes() {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid > 0) found.push_back(pid);
    }
    closedir(proc);
    return found;
}

std::vector<pid_t> processes_in_group(pid_t group) {
    std::vector<pid_t> found;
    for (const pid_t pid : all_processes()) {
        char state = 0;
        pid_t its_group = 0;
        if (read_stat(pid, state, its_group) && its_group == group) found.push_back(pid);
    }
    return found;
}

bool all_ended(const std::vector<pid_t>& pids, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        bool ended = true;
        for (const pid_t pid : pids) {
            const char state = process_state(pid);
            if (state != 0 && state != 'Z' && state != 'X') ended = false;
        }
        if (ended) return true;
        if (remaining_ms(deadline) == 0) return false;
        usleep(1000);
    }
}

void kill_session(pid_t session) {
    if (session <= 0) return;
    for (const pid_t pid : all_processes())
        if (getsid(pid) == session) kill(pid, SIGKILL);
}

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

child_process spawn_program(const spawn_options& options) {
    signal(SIGPIPE, SIG_IGN);  // a child that closes its input must not kill the test; reset in the child
    child_process child;
    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    int master = -1;
    std::string slave_name;
    if (options.on_pty) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) fail("posix_openpt");
        slave_name = ptsname(master);
        child.tty = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
        if (child.tty < 0) fail("open pty slave");
        termios mode{};
        tcgetattr(child.tty, &mode);
        if (options.input_flags != 0) {
            mode.c_iflag |= options.input_flags;
            tcsetattr(child.tty, TCSANOW, &mode);
        }
        // Read before the program starts: once it runs, it may already have
        // switched the terminal by the time the test looks.
        child.mode_at_start = mode;
        if (options.stdout_to_pipe && options.stdout_path.empty() && pipe(out_pipe) != 0) fail("pipe");
    } else {
        if (options.stdin_path.empty() && pipe(in_pipe) != 0) fail("pipe");
        if (options.stdout_path.empty() && pipe(out_pipe) != 0) fail("pipe");
    }
    int events[2] = {-1, -1};
    int orders[2] = {-1, -1};
    if (options.job_control && (pipe(events) != 0 || pipe(orders) != 0)) fail("pipe");
    const std::vector<std::string> command = program_command();
    const pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        // A new session: no controlling terminal unless the pty becomes one.
        setsid();
        // The pty's other side is the test's alone, so that closing it hangs
        // the terminal up, also under a shell-like peer.
        if (master >= 0) close(master);
        // Signals as a shell leaves them for a command it starts.
        for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
        for (const int sig : options.ignored) signal(sig, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int sig : options.blocked) sigaddset(&blocked, sig);
        sigprocmask(SIG_SETMASK, &blocked, nullptr);
        if (options.no_core_files) {
            const rlimit none{0, 0};
            setrlimit(RLIMIT_CORE, &none);
        }
        if (options.address_space_limit != 0) {
            // rlim_t is 32 bits on some 32-bit targets: a larger limit is none.
            const unsigned long long bytes = options.address_space_limit;
            const rlim_t as = bytes < RLIM_INFINITY ? static_cast<rlim_t>(bytes) : RLIM_INFINITY;
            const rlimit limit{as, as};
            setrlimit(RLIMIT_AS, &limit);
        }
        int tty = -1;
        if (options.on_pty) {
            tty = open(slave_name.c_str(), O_RDWR);  // the session leader's first tty
            ioctl(tty, TIOCSCTTY, 0);
        }
        const int in = !options.stdin_path.empty() ? open(options.stdin_path.c_str(), O_RDONLY)
                       : options.on_pty            ? tty
                                                   : in_pipe[0];
        const int out = !options.stdout_path.empty()                ? open(options.stdout_path.c_str(), O_WRONLY)
                        : options.on_pty && !options.stdout_to_pipe ? tty
                                                                    : out_pipe[1];
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        if (options.on_pty) dup2(tty, STDERR_FILENO);
        if (options.nonblocking_terminal) fcntl(tty, F_SETFL, fcntl(tty, F_GETFL) | O_NONBLOCK);
        if (options.job_control) {
            const pid_t program = fork();
            if (program < 0) _exit(127);
            if (program > 0)
                be_shell_like_peer(tty, program, child.mode_at_start, events[1], orders[0], options.passive_peer);
            // The job: a process group of its own, given the terminal
            // unless it runs in the background, and the stops' default
            // actions that the peer ignores for itself.
            setpgid(0, 0);
            if (!options.in_background) {
                signal(SIGTTOU, SIG_IGN);  // as a shell's child takes the terminal before it runs the command
                tcsetpgrp(tty, getpgrp());
                signal(SIGTTOU, SIG_DFL);
            }
        }
        for (int fd = 3; fd < 256; ++fd) close(fd);
        if (options.busy_descriptors > 0) {
            // As a service or a shell with a raised limit may start it: every
            // low descriptor taken, so the program's own land high.
            rlimit files{};
            getrlimit(RLIMIT_NOFILE, &files);
            const auto wanted = static_cast<rlim_t>(options.busy_descriptors + 64);
            if (files.rlim_cur < wanted && (files.rlim_max == RLIM_INFINITY || files.rlim_max >= wanted)) {
                files.rlim_cur = wanted;
                setrlimit(RLIMIT_NOFILE, &files);
            }
            const int null = open("/dev/null", O_RDONLY);
            for (int fd = 3; fd < 3 + options.busy_descriptors; ++fd)
                if (fd != null) dup2(null, fd);
        }
        std::vector<std::string> words = command;
        // An interactive bash with job control, reading typed lines as they
        // come, with line editing or without, and telling of each job's end
        // at once; on a terminal of 24 by 80 that terminfo knows, as a pager
        // beside it needs.
        if (options.shell) {
            words = {"bash", "--norc", "--noprofile", "-i", "-o", "notify"};
            if (!options.line_editing) words.insert(words.begin() + 3, "--noediting");
            setenv("TERM", "xterm", 1);
            unsetenv("LESS");
            const winsize size{24, 80, 0, 0};
            ioctl(tty, TIOCSWINSZ, &size);
        }
        std::vector<char*> argv;
        for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    child.pid = pid;
    if (options.job_control) {
        close_fd(events[1]);
        close_fd(orders[0]);
        child.peer_events = events[0];
        child.peer_orders = orders[1];
        // The peer's first report is the program's process ID.
        pollfd p{child.peer_events, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1 ||
            read(child.peer_events, &child.program, sizeof child.program) != static_cast<ssize_t>(sizeof child.program))
            fail("the peer's report of the program");
    }
    if (options.on_pty) {
        if (out_pipe[0] >= 0) {
            close_fd(out_pipe[1]);
            child.output = out_pipe[0];
            child.input = master;
        } else {
            child.output = master;
            child.input = dup(master);
        }
    } else {
        close_fd(in_pipe[0]);
        close_fd(out_pipe[1]);
        child.input = in_pipe[1];
        child.output = out_pipe[0];
    }
    return child;
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the child stopped reading: that is its business
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

temp_file::temp_file(std::string_view text) {
    char name[] = "/tmp/list-primes-test-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) fail("mkstemp");
    write_all(fd, text);
    close(fd);
    path = name;
}

temp_file::~temp_file() { std::remove(path.c_str()); }

std::string temp_file::contents() const {
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    return text;
}

bool read_until(int fd, std::string& so_far, std::string_view needle, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (so_far.find(needle) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[65536];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return so_far.find(needle) != std::string::npos;
        append_output(so_far, buffer, static_cast<std::size_t>(n));
    }
    return true;
}

std::string read_rest(int fd, int timeout_ms) {
    std::string text;
    read_until(fd, text, std::string_view("\0never\0", 7), timeout_ms);
    return text;
}

int wait_for_exit(child_process& child, int timeout_ms, long* peak_kib) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(child.pid, &status, WNOHANG, &usage);
        if (done == child.pid) break;
        if (remaining_ms(deadline) == 0) {
            if (child.program > 0) kill(child.program, SIGKILL);
            kill(child.pid, SIGKILL);
            wait4(child.pid, &status, 0, &usage);
            break;
        }
        usleep(2000);
    }
    child.pid = -1;
    if (peak_kib) *peak_kib = usage.ru_maxrss;
    return status;
}

void close_all(child_process& child) {
    close_fd(child.input);
    close_fd(child.output);
    close_fd(child.tty);
    close_fd(child.peer_events);
    close_fd(child.peer_orders);
}

run_result run_with_input(std::string_view input, int timeout_ms, const spawn_options& options) {
    child_process child = spawn_program(options);
    // Feed and drain at the same time, so that neither pipe fills up.
    std::string output;
    std::size_t written = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    fcntl(child.input, F_SETFL, O_NONBLOCK);
    if (input.empty()) close_fd(child.input);
    while (child.output >= 0 && remaining_ms(deadline) > 0) {
        struct pollfd p[2] = {{child.output, POLLIN, 0}, {child.input, POLLOUT, 0}};
        if (poll(p, child.input >= 0 ? 2 : 1, remaining_ms(deadline)) < 0 && errno != EINTR) break;
        if (p[0].revents) {
            char buffer[65536];
            const ssize_t n = read(child.output, buffer, sizeof buffer);
            if (n > 0)
                append_output(output, buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                close_fd(child.output);
        }
        if (child.input >= 0 && p[1].revents) {
            const ssize_t n = write(child.input, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) close_fd(child.input);
        }
    }
    const int status = wait_for_exit(child, remaining_ms(deadline) + 1000);
    close_all(child);
    return {output, status};
}
