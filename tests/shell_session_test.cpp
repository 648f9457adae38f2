// The built program started from an interactive bash on a pseudo-terminal
// that the test owns, as a user types into it: job control, pipes and a
// pager beside it, and what reaches the shell afterwards.

#include "terminal_session.hpp"

namespace {

// "echo 10 | timeout 2 list-primes" at an interactive shell: timeout runs
// the program in a process group of its own, so the key wait stops on
// SIGTTOU; timeout's SIGTERM and SIGCONT then end it within a second of the
// timeout, with timeout's own status, and the terminal keeps its mode.
TEST(TerminalSession, UnderTimeoutFromAShellItEndsWhenTimeoutEndsIt) {
    shell_session shell;
    ASSERT_TRUE(shell.type("echo ready", "ready\r\n", 10000)) << shell.seen;
    const auto typed = std::chrono::steady_clock::now();
    EXPECT_TRUE(
        shell.type("echo 10 | timeout 2 " + program_command_line() + "; echo \"status $?.\"", "status 124.", 10000))
        << shell.seen;
    const auto took = std::chrono::steady_clock::now() - typed;
    EXPECT_LT(took, std::chrono::seconds(3)) << "took " << std::chrono::duration<double>(took).count() << " s";
    EXPECT_NE(shell.seen.find("Press any key to exit"), std::string::npos) << shell.seen;
    EXPECT_TRUE(same_mode(mode_of(shell.child.tty), shell.before)) << "terminal mode not restored";
}

// At an interactive shell, a job stopped during the wait ends on the first
// "kill %1": every process of the job has ended within a second, and bash
// never reports it stopped for the terminal. (When bash tells of the end
// is bash's own affair: with the kill and the end close together it may
// still list the job as stopped for a moment, or tell only at the next
// command.)
TEST(TerminalSession, AtAShellAStoppedJobEndsOnTheFirstKill) {
    // A shell that itself dies of a signal says nothing of the program (seen
    // once under qemu-ppc64le: bash aborting on a failed heap check of its
    // own at the "jobs" after the kill), so that case alone is tried once
    // more in a new shell.
    for (int attempt = 1;; ++attempt) {
        shell_session shell;
        ASSERT_TRUE(shell.type("echo ready", "ready\r\n", 10000)) << shell.seen;
        ASSERT_TRUE(shell.type("echo 10 | " + program_command_line(), closing_on_pty, 10000)) << shell.seen;
        ASSERT_TRUE(wait_until_key_mode(shell.child.tty));
        const pid_t group = tcgetpgrp(shell.child.output);
        const std::vector<pid_t> job_processes = processes_in_group(group);
        ASSERT_FALSE(job_processes.empty());
        kill(-group, SIGTSTP);
        ASSERT_TRUE(read_until(shell.child.output, shell.seen, "Stopped", 10000)) << shell.seen;
        write_all(shell.child.input, "kill %1\n");
        EXPECT_TRUE(all_ended(job_processes, 1000)) << "still there a second after the kill";
        const bool listed = shell.type("jobs; echo \"jobs listed.\"", "jobs listed.\r\n", 10000);
        const int shell_signal = ending_signal_so_far(shell.child.pid);
        if (!listed && shell_signal != 0 && attempt == 1) {
            std::cout << "the shell itself died of signal " << shell_signal << "; once more in a new shell\n"
                      << shell.seen << '\n';
            continue;
        }
        EXPECT_TRUE(listed) << "the shell's ending signal " << shell_signal << ", state '"
                            << process_state(shell.child.pid) << "'\n"
                            << shell.seen;
        EXPECT_EQ(shell.seen.find("tty output"), std::string::npos) << shell.seen;
        return;
    }
}

// A command line that runs `command` between two looks at the terminal's
// mode and then says whether the mode was kept.
std::string keeps_mode(const std::string& command) {
    return "a=$(stty -g); " + command + "; [ \"$a\" = \"$(stty -g)\" ] && r=kept || r=changed; echo \"mode $r.\"";
}

// At a bash with line editing, as a user has it, the output piped into a
// real pager, which reads the terminal itself: the program ends once its
// output is written, and the pager alone has the terminal, so when it quits
// the shell's mode is what it was, whether less quits by itself (-F, as git
// runs it) or on q.
TEST(TerminalSession, BesideAPagerTheShellKeepsItsMode) {
    if (system("command -v less > /dev/null 2>&1") != 0) GTEST_SKIP() << "less is not installed (Debian: less)";
    shell_session shell(true);
    ASSERT_TRUE(shell.type("echo \"re\"ady.", "ready.", 10000)) << shell.seen;
    EXPECT_TRUE(shell.type(keeps_mode("echo 10 | " + program_command_line() + " | less -FRX"), "mode kept.", 20000))
        << shell.seen;
    ASSERT_TRUE(shell.type(keeps_mode("echo 1000 | " + program_command_line() + " | less"), "(END)", 20000))
        << shell.seen;
    write_all(shell.child.input, "q");
    EXPECT_TRUE(read_until(shell.child.output, shell.seen, "mode kept.", 10000)) << shell.seen;
}

// Output into "head -c 10" and into a file, from a shell: each run ends by
// itself with status 0, and the file ends with the closing prompt.
TEST(TerminalSession, IntoHeadOrAFileTheRunEndsByItself) {
    const temp_file output;
    shell_session shell;
    ASSERT_TRUE(shell.type("echo \"re\"ady.", "ready.", 10000)) << shell.seen;
    const std::string largest = LIST_PRIMES_EMULATED ? "100000" : "1000000";
    EXPECT_TRUE(shell.type(
        "echo " + largest + " | " + program_command_line() + " | head -c 10; echo \" status ${PIPESTATUS[*]}.\"",
        "Enter numb status 0 0 0.", 60000))
        << shell.seen;
    EXPECT_TRUE(shell.type("echo 10 | " + program_command_line() + " > " + output.path + "; echo \"status $?.\"",
                           "status 0.", 20000))
        << shell.seen;
    const std::string written = output.contents();
    EXPECT_TRUE(written.ends_with("Quanity of prime numbers: 4\nPress any key to exit\n")) << written;
}

// A job started in the background at a bash with line editing reaches the
// wait while the line editor has the terminal in its own mode; after fg and
// a key, the rest of the job runs in the user's mode, line editing and echo
// on, not in the editor's.
TEST(TerminalSession, AfterFgTheRestOfABackgroundJobHasTheUsersMode) {
    const temp_file input("10\n");
    shell_session shell(true);
    ASSERT_TRUE(shell.type("echo \"re\"ady.", "ready.", 10000)) << shell.seen;
    ASSERT_TRUE(
        shell.type("{ " + program_command_line() + " < " + input.path + "; stty -a; } &", closing_on_pty, 20000))
        << shell.seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    write_all(shell.child.input, "fg\n");
    ASSERT_TRUE(wait_until_key_mode(shell.child.tty, ISIG)) << shell.seen;
    write_all(shell.child.input, "q");
    ASSERT_TRUE(read_until(shell.child.output, shell.seen, "extproc", 10000)) << shell.seen;
    // The local flags as stty names them, a leading - for each one off.
    std::istringstream flags(shell.seen.substr(shell.seen.rfind("isig")));
    std::vector<std::string> on;
    for (std::string flag; flags >> flag;) on.push_back(flag);
    EXPECT_NE(std::find(on.begin(), on.end(), "icanon"), on.end()) << shell.seen;
    EXPECT_NE(std::find(on.begin(), on.end(), "echo"), on.end()) << shell.seen;
}

// True once some process of `group` sleeps in a terminal read, as its
// kernel stack's top shows (/proc/PID/wchan), within five seconds.
bool wait_until_sleeping_in_read(pid_t group) {
    for (int i = 0; i < 2500; ++i) {
        for (const pid_t pid : processes_in_group(group)) {
            std::FILE* wchan = std::fopen(("/proc/" + std::to_string(pid) + "/wchan").c_str(), "r");
            if (!wchan) continue;
            char name[64] = {};
            const std::size_t n = std::fread(name, 1, sizeof name - 1, wchan);
            std::fclose(wchan);
            const std::string where(name, n);
            if (where == "wait_woken" || where == "n_tty_read") return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Another reader of the terminal in the same job (dd, reading one byte)
// takes the first key: the wait, which never read it, goes on waiting, and
// still acts on a stop, gives the terminal back, and after fg ends on the
// next key, with nothing left for the shell. Both share one CPU, dd at the
// lowest priority, so that the wait sees the key before dd has taken it,
// and finds it gone when it reads; the run is made several times over.
TEST(TerminalSession, BesideASecondReaderTheWaitGoesOn) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    sched_getaffinity(0, sizeof cpus, &cpus);
    std::size_t cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &cpus)) ++cpu;
    const std::string one_cpu = "taskset -c " + std::to_string(cpu) + " ";
    const temp_file input("10\n");
    const temp_file stolen;
    shell_session shell;
    ASSERT_TRUE(shell.type("echo \"re\"ady.", "ready.", 10000)) << shell.seen;
    const int trials = LIST_PRIMES_EMULATED ? 2 : 8;
    for (int trial = 0; trial < trials; ++trial) {
        SCOPED_TRACE(trial);
        shell.seen.clear();
        ASSERT_TRUE(shell.type(one_cpu + "chrt --idle 0 dd bs=1 count=1 of=" + stolen.path +
                                   " < /dev/tty 2> /dev/null | " + one_cpu + program_command_line() + " < " +
                                   input.path,
                               closing_on_pty, 20000))
            << shell.seen;
        ASSERT_TRUE(wait_until_key_mode(shell.child.tty));
        // dd holds the terminal's read lock while it sleeps in its read:
        // once it is there, the key is dd's.
        const pid_t job = tcgetpgrp(shell.child.output);
        ASSERT_TRUE(wait_until_sleeping_in_read(job)) << "dd is not reading the terminal";
        write_all(shell.child.input, "q");
        std::string got;
        for (int i = 0; i < 3000 && got.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            got = stolen.contents();
        }
        ASSERT_EQ(got, "q") << "dd did not read the key";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        bool waiting = false;
        for (const pid_t pid : processes_in_group(job)) waiting |= process_state(pid) != 'Z';
        ASSERT_TRUE(waiting) << "ended on a key it never read";
        kill(-job, SIGTSTP);
        ASSERT_TRUE(read_until(shell.child.output, shell.seen, "Stopped", 5000)) << "did not stop: " << shell.seen;
        write_all(shell.child.input, "fg\n");
        ASSERT_TRUE(wait_until_key_mode(shell.child.tty)) << shell.seen;
        write_all(shell.child.input, "w");
        // Once the job has ended, the shell reads the next line: a "w" left
        // over would begin it, and the command would not be found. Typed
        // before the job ends, the line would go with the key.
        EXPECT_TRUE(all_ended(processes_in_group(job), 10000)) << "still waiting after the key";
        EXPECT_TRUE(shell.type("echo \"do\"ne.", "done.", 10000)) << shell.seen;
    }
}

// A paste at the closing prompt comes as one burst: its first byte ends the
// wait, and the rest goes with it, so that none of it reaches the shell as a
// command. On a pty nothing is left to read; at a bash with line editing, a
// pasted command line never runs.
TEST(TerminalSession, APasteAtTheWaitLeavesNothingForTheShell) {
    {
        waiting_program p;
        write_all(p.child.input, "xecho PASTED\n");
        const int status = wait_for_exit(p.child, 10000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(same_mode(mode_of(p.child.tty), p.before)) << "terminal mode not restored";
        EXPECT_EQ(pending_input(p.child.tty), "") << "what is left for the next reader";
    }
    const temp_file input("10\n");
    shell_session shell(true);
    ASSERT_TRUE(shell.type(program_command_line() + " < " + input.path, closing_on_pty, 20000)) << shell.seen;
    ASSERT_TRUE(wait_until_key_mode(shell.child.tty, ISIG)) << shell.seen;
    const pid_t job = tcgetpgrp(shell.child.output);
    write_all(shell.child.input, "echo PASTED-REST-RAN\n");
    EXPECT_TRUE(all_ended(processes_in_group(job), 10000)) << "still waiting after the paste";
    EXPECT_TRUE(shell.type("echo \"do\"ne.", "done.", 10000)) << shell.seen;
    EXPECT_EQ(shell.seen.find("PASTED-REST-RAN"), std::string::npos) << "the paste ran: " << shell.seen;
}

}  // namespace
