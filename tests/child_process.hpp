#pragma once

// Runs the built program as a child in a session of its own, so that it can
// never reach the terminal of whoever runs the tests: either with pipes and
// no controlling terminal, or on a pseudo-terminal that the test owns.

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <string_view>
#include <vector>

struct child_process {
    pid_t pid = -1;
    int input = -1;           // write end of the child's standard input, -1 if none
    int output = -1;          // read end of its standard output (a pipe or the pty master)
    int tty = -1;             // the test's own descriptor of the pty's slave side, -1 if none
    termios mode_at_start{};  // the pty's mode as the program found it
    // Under a shell-like peer (spawn_options::job_control), `pid` is the
    // peer's, and these are the program's and the peer's pipes.
    pid_t program = -1;
    int peer_events = -1;  // what the peer saw, as peer_event records
    int peer_orders = -1;  // a byte each: 'f' to continue in the foreground, 'b' in the background
};

// What the shell-like peer tells the test: the program stopped ('S', with the
// stop signal and the terminal's mode as the program left it) or ended ('E',
// with its waitpid status).
struct peer_event {
    char kind = 0;
    int status = 0;
    termios mode_left{};
};

// Where the child's standard input and output go. It starts as a shell
// would start it: every signal at its default, nothing blocked, except the
// signals named in `ignored` (as nohup, or a shell's background job, does).
struct spawn_options {
    std::string stdin_path;                      // a file to read instead of a pipe (or the pty)
    std::string stdout_path;                     // a file to write instead of a pipe (or the pty)
    bool on_pty = false;                         // give it a pseudo-terminal as controlling terminal
    bool stdout_to_pipe = false;                 // on a pty, still write standard output to a pipe
    unsigned long long address_space_limit = 0;  // bytes of RLIMIT_AS, 0 for none
    std::vector<int> ignored{};                  // signals ignored when it starts
    std::vector<int> blocked{};                  // signals blocked when it starts
    unsigned input_flags = 0;                    // c_iflag bits switched on in the pty before it starts
    int busy_descriptors = 0;                    // descriptors from 3 on held open when it starts
    bool no_core_files = false;                  // a signal that dumps core writes none
    bool nonblocking_terminal = false;  // on a pty: O_NONBLOCK left on its open file, as a crashed program leaves it
    // On a pty: start it as a job-control shell does, in a process group of
    // its own under a peer that leads the session, in the foreground unless
    // `in_background`. When it stops, the peer takes the terminal back,
    // switches it to the mode it had at the start (line editing and echo, as
    // a shell sets them for itself), reports, and waits for an order.
    bool job_control = false;
    bool in_background = false;
    bool passive_peer = false;  // the peer only reports stops, leaving the terminal as it is
    // On a pty: start an interactive bash instead of the program, to type
    // command lines into (program_command_line() starts the program).
    bool shell = false;
    bool line_editing = false;  // the shell's own line editor on, as a user has it
};

// The peer's next report, within `timeout_ms`; false if none came.
bool next_peer_event(const child_process& child, peer_event& event, int timeout_ms);
// Continues a stopped program: in the foreground (given the terminal) or not.
void continue_program(const child_process& child, bool foreground);
// Any other order to the peer: for a stopped program 'k' as bash's
// "kill %1" (SIGTERM, then SIGCONT, the terminal kept), 'z' as fg with a
// SIGTSTP `gap_us` (up to 255) after the SIGCONT; at any time 'F' to give
// the program the terminal and 'G' to take it away, each with no signal,
// and 'x' for the peer to end there, leaving the program and the session
// without a leader.
void order_peer(const child_process& child, char order, int gap_us = 0);

// The command that starts the program, as a shell line.
std::string program_command_line();
// Kills every process left in a session, stopped ones included.
void kill_session(pid_t session);
// A process's state letter as /proc shows it ('T' stopped, 'Z' a zombie), 0 if gone.
char process_state(pid_t pid);
// The CPU time a process has used so far, user and system, in seconds, as /proc shows it.
double cpu_seconds(pid_t pid);
// The signal that ended a child of this process, 0 while it runs or if it
// exited; the child is left to be waited for.
int ending_signal_so_far(pid_t child);
// The processes of a process group, as /proc lists them now.
std::vector<pid_t> processes_in_group(pid_t group);
// True once every one of `pids` has ended (a zombie or gone), within
// `timeout_ms`: whether its parent has looked yet is the parent's business.
bool all_ended(const std::vector<pid_t>& pids, int timeout_ms);

child_process spawn_program(const spawn_options& options);

void write_all(int fd, std::string_view bytes);

// A file in /tmp holding `text`, for the program's input or output; gone
// with the object.
struct temp_file {
    std::string path;
    explicit temp_file(std::string_view text = "");
    ~temp_file();
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;
    std::string contents() const;
};
void close_fd(int& fd);

// Reads into `so_far` until it contains `needle` or `timeout_ms` passes;
// true when found.
bool read_until(int fd, std::string& so_far, std::string_view needle, int timeout_ms);

// Reads until end of file or `timeout_ms`; gives what came.
std::string read_rest(int fd, int timeout_ms);

// Waits for the child to end (killing it after `timeout_ms`) and gives the
// raw waitpid status, and its peak resident memory in KiB when asked. Its
// descriptors stay open for a last look.
int wait_for_exit(child_process& child, int timeout_ms, long* peak_kib = nullptr);
void close_all(child_process& child);

// Pipes in, pipes out: the whole output and the status for the given input.
struct run_result {
    std::string output;
    int status;
};
run_result run_with_input(std::string_view input, int timeout_ms = 60000, const spawn_options& options = {});
