/*
 * Starts the report viewer, waits until it announces its window, and reads its text back with a
 * Tcl script run by wish. The announcement arrives as a window message: caller_proc stores the
 * window number in g_ready_window, which show_report polls. That number then tells the script
 * which Tk interpreter to ask. show_report owns the viewer process and ends or awaits it through
 * reap, unless the viewer is to stay open.
 */
#include "report_viewer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "process.h"
#include "win_messages.h"

extern char **environ;

namespace road {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t WM_REPORT_VIEWER_READY = 1975;
// Zero means not announced yet. The wait in show_report dispatches no messages itself, so
// caller_proc has to run beside it; hence the atomic.
std::atomic<unsigned long> g_ready_window{0};

intptr_t caller_proc(win::HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (msg == WM_REPORT_VIEWER_READY) g_ready_window = wParam;
  return win::DefWindowProc(hwnd, msg, wParam, lParam);
}

// Reads the viewer's pages through Tk's send: the findings page, then the
// impression page reached by its IMPRESSION choice.  The viewer is the
// interpreter whose top-level wrapper window is the one it announced.
constexpr const char *kReadScript = R"tcl(
wm withdraw .
set window [lindex $argv 0]
set keep [lindex $argv 1]
set app ""
foreach i [winfo interps] {
  if {![string match -nocase *merivox* $i]} continue
  if {[catch {send $i {wm frame .}} frame]} continue
  if {[expr {$frame}] == $window || $app eq ""} { set app $i }
}
if {$app eq ""} { puts stderr "no report viewer found"; exit 1 }
set findings [send $app {.tx get 1.0 end}]
set impression ""
foreach tag [send $app {.tx tag names}] {
  if {![regexp {^choice([0-9]+)$} $tag -> n]} continue
  set r [send $app [list .tx tag ranges $tag]]
  if {[llength $r] < 2} continue
  if {[send $app [list .tx get [lindex $r 0] [lindex $r 1]]] eq "IMPRESSION"} {
    send $app [list UITEXT $n]
    set impression [send $app {.tx get 1.0 end}]
    break
  }
}
if {$keep ne "keep"} { send -async $app ProgQuit }
puts "REPORT-TEXT"
puts -nonewline [string trimright $findings]
puts "\n"
puts -nonewline [string trimright $impression]
puts ""
exit 0
)tcl";

// args[0] is the name the child sees as argv[0], separate from the path in program. The folder
// changes in the child alone and before the program is loaded, so a relative program path counts
// from cwd. Returns -1 if the start fails.
pid_t spawn_in(const std::string &program, const std::vector<std::string> &args, const std::string &cwd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for the viewer to end; ends it after the time limit.
void reap(pid_t pid, int limit_ms) {
  // With limit_ms 0 the loop is skipped and SIGTERM follows at once; 5000 allows 100 looks, 50 ms
  // apart.
  for (int waited = 0; waited < limit_ms; waited += 50) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace

bool show_report(const std::string &viewer, const std::string &folder, const std::string &study,
                 const std::string &title, bool keep_open, ViewerRun &run, std::string &error) {
  const char *display = std::getenv("DISPLAY");
  if (!display || !*display) {
    error = "no display";
    return false;
  }
  const std::string wish = proc::find_in_path("wish");
  if (wish.empty()) {
    error = "wish (Tk) is not installed";
    return false;
  }
  // Cleared before the viewer starts, so an announcement from an earlier run cannot pass for this
  // one.
  g_ready_window = 0;
  const win::HWND caller = win::CreateWindow("CorvaneApp", "Corvane road", 0, caller_proc);
  if (!caller) {
    error = "cannot make the caller window on " + std::string(display);
    return false;
  }
  // The last argument is the caller window's number, which gives the viewer a window to post to.
  const pid_t pid = spawn_in(viewer, {"Merivox", "--", study, title, std::to_string(caller)}, folder);
  if (pid < 0) {
    win::DestroyWindow(caller);
    error = "cannot start " + viewer;
    return false;
  }
  // The viewer looks for its own window for up to about 30 s before it posts.
  for (int waited = 0; waited < 40000 && !g_ready_window; waited += 50) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  run.window = g_ready_window;
  run.ready = run.window != 0;
  win::DestroyWindow(caller);
  if (!run.ready) {
    reap(pid, 0);
    error = "the report viewer did not announce its window";
    return false;
  }

  const fs::path script = fs::path(folder) / "work" / "read_report.tcl";
  fs::create_directories(script.parent_path());
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before wish opens it.
  std::ofstream(script) << kReadScript;
  std::string output;
  proc::Options o;
  o.timeout_ms = 20000;
  o.capture = &output;
  // The window goes over in decimal while Tk's wm frame gives hexadecimal, which is why the script
  // compares them as numbers.
  const proc::Result r = proc::run(wish, {"wish", script.string(), std::to_string(run.window), keep_open ? "keep" : "close"}, o);
  // The script has asked the viewer to quit by now; it gets five seconds before SIGTERM.
  if (!keep_open) reap(pid, 5000);
  const size_t mark = output.find("REPORT-TEXT\n");
  // The marker sets the report apart from other output before it. On this failure run.ready and
  // run.window are already set, so only the return value vouches for run.text.
  if (r.exit_code != 0 || mark == std::string::npos) {
    if (keep_open) reap(pid, 0);
    error = "cannot read the report text: " + output;
    return false;
  }
  // 12 is the length of the marker with its newline. The findings page follows, then a blank line
  // and the impression page.
  run.text = output.substr(mark + 12);
  return true;
}

}  // namespace road
