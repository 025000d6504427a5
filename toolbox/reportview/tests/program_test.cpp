// The Merivox program under Xvfb: the window, its text read back through Tk's
// send, clicks delivered through the X server, and the announcement to a
// caller window.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <tcl.h>
#include <tk.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "RunCapture.h"
#include "XvfbServer.h"
#include "fixtures.h"
#include "win_messages.h"

namespace {

using namespace std::chrono_literals;

// Written by record_message and polled by the tests. g_message doubles as the arrival flag: 0
// means nothing has come yet, so a test puts it back to 0 before it launches a viewer that will
// announce itself.
std::atomic<uint32_t> g_message{0};
std::atomic<uintptr_t> g_wparam{0};
std::atomic<intptr_t> g_lparam{-1};

// The message number is stored last. A thread that sees g_message nonzero is therefore sure to see
// the wParam and lParam that belong to it; storing it first would let a test read stale values.
intptr_t record_message(win::HWND, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  g_wparam = wParam;
  g_lparam = lParam;
  g_message = msg;
  return 0;
}

// The defaults mean "no such window" and match what xwininfo() returns when its labels are
// missing: id 0 and -1 for place and size.
struct WindowInfo {
  unsigned long id = 0;
  int x = -1, y = -1, width = -1, height = -1;
};

// The number after label in xwininfo's report, or -1.
long field(const std::string &report, const std::string &label, int base = 10) {
  // strtol skips the blanks after the label and stops at the first character that is no digit, so
  // "Width: 600" gives 600. With base 16 it also takes the 0x prefix of a window id.
  const size_t at = report.find(label);
  if (at == std::string::npos) return -1;
  return std::strtol(report.c_str() + at + label.size(), nullptr, base);
}

// Where the X server has the window of that name, as xwininfo reports it.
WindowInfo xwininfo(const std::string &name, const std::string &display = "") {
  std::vector<std::string> argv{"xwininfo"};
  // Without a display argument xwininfo falls back on DISPLAY, the server the tests themselves
  // use.
  if (!display.empty()) argv.insert(argv.end(), {"-display", display});
  argv.insert(argv.end(), {"-name", name});
  const std::string out = proc_testing::RunCapture(argv, proc_testing::Errors::Dropped).output;
  WindowInfo info;
  const long id = field(out, "Window id: ", 16);
  // The -1 of a missing label becomes 0 here, as the cast alone would turn it into a huge id that
  // looks real.
  info.id = id < 0 ? 0 : static_cast<unsigned long>(id);
  info.x = static_cast<int>(field(out, "Absolute upper-left X:"));
  info.y = static_cast<int>(field(out, "Absolute upper-left Y:"));
  info.width = static_cast<int>(field(out, "Width:"));
  info.height = static_cast<int>(field(out, "Height:"));
  return info;
}

// Each test gets a study folder, a Tcl interpreter that can send to other Tk programs, and at most
// one running viewer. The usual order is write_study, launch, then send, text or click, and quit
// last; send and what is built on it need the app name that launch finds.
class Program : public testing::Test {
 protected:
  fixtures::TempDir dir;
  Tcl_Interp *tk = nullptr;
  // Positive only while a child is still to be reaped. Whoever reaps it sets this back to -1, so
  // that TearDown does not signal a process id the system may have given away again.
  pid_t pid = -1;
  std::string app;  // Tk name of the viewer under test

  void SetUp() override {
    // Tcl requires this call before the first interpreter is created.
    Tcl_FindExecutable(nullptr);
    tk = Tcl_CreateInterp();
    ASSERT_EQ(Tcl_Init(tk), TCL_OK) << Tcl_GetStringResult(tk);
    ASSERT_EQ(Tk_Init(tk), TCL_OK) << Tcl_GetStringResult(tk);
    // The test's own main window stays hidden. Its lower-case name does not match the pattern
    // Merivox*, so the search in launch never takes this interpreter for the viewer.
    Tcl_Eval(tk, "wm withdraw .; tk appname merivox-test");
    dir.write("trans_rules", fixtures::shipped_rules());
  }

  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    Tcl_DeleteInterp(tk);
  }

  void write_study(const fixtures::FindingsFile &f) {
    dir.write("1234.cfv", fixtures::findings_text(f));
    // One block of segment values per defect, so the counts in the two files agree.
    dir.write("1234.dat", fixtures::segment_value_text(std::vector<fixtures::SegmentValues>(f.defects.size())));
  }

  // Starts the viewer in the study folder; display names another X server.
  void spawn(std::vector<std::string> args, const std::string &display = "") {
    args.insert(args.begin(), MERIVOX_PATH);
    pid = fork();
    ASSERT_GE(pid, 0);
    // The child leaves only through execv or _exit. A plain exit would run the exit handlers
    // copied from the test process and flush its buffered output a second time.
    if (pid == 0) {
      // The folder is changed first because the two output files below have relative names; tests
      // read err.txt back from the study folder.
      if (chdir(dir.path().c_str()) != 0) _exit(127);
      if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
      if (!freopen("out.txt", "w", stdout) || !freopen("err.txt", "w", stderr)) _exit(127);
      // execv wants a null-terminated array of writable strings. The pointers lead into args,
      // which must not change after this.
      std::vector<char *> argv;
      for (std::string &a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(MERIVOX_PATH, argv.data());
      _exit(127);
    }
  }

  void launch(std::vector<std::string> args) {
    spawn(std::move(args));
    // Wait until the viewer answers Tk's send; it is the interpreter whose
    // process id is the child's (an earlier viewer may still hold the name
    // Merivox).
    const std::string find =
        "foreach name [winfo interps] { if {[string match Merivox* $name] && ![catch {send $name pid} p] && "
        "$p == " + std::to_string(pid) + "} { return $name } }; return {}";
    // At 50 ms a turn this allows a minute of sleeping, plus the time the sends take.
    for (int i = 0; i < 1200; ++i) {
      // The apply wrapper gives the script a procedure's frame: return hands the name back as the
      // result, and its variables do not stay behind in the interpreter.
      if (Tcl_Eval(tk, ("apply {{} {" + find + "}}").c_str()) == TCL_OK) {
        app = Tcl_GetStringResult(tk);
        // Tk may answer before the viewer has built its page, so the text widget must exist too.
        if (!app.empty() && send("winfo exists .tx") == "1") return;
      }
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << "Merivox did not come up; stderr: " << fixtures::read_file(dir.file("err.txt"));
  }

  std::string send(const std::string &script) {
    // The command goes in as separate words, so brackets or blanks in the script are not parsed by
    // the test's own interpreter; only the viewer evaluates it. The new objects start without a
    // reference, so one is held across the call.
    Tcl_Obj *objv[3] = {Tcl_NewStringObj("send", -1), Tcl_NewStringObj(app.c_str(), -1),
                        Tcl_NewStringObj(script.c_str(), -1)};
    for (Tcl_Obj *o : objv) Tcl_IncrRefCount(o);
    const int code = Tcl_EvalObjv(tk, 3, objv, 0);
    for (Tcl_Obj *o : objv) Tcl_DecrRefCount(o);
    // A failed send marks the test as failed but still returns, with Tcl's error message in place
    // of the answer.
    EXPECT_EQ(code, TCL_OK) << script << ": " << Tcl_GetStringResult(tk);
    return Tcl_GetStringResult(tk);
  }

  // Tk keeps a newline of its own at the end of a text widget; end-1c leaves it out, so an empty
  // page reads as "".
  std::string text() { return send(".tx get 1.0 end-1c"); }

  // The number of the choice with this text on the page shown.
  int choice_number(const std::string &wanted) {
    for (int n = 1; n < 100; ++n) {
      const std::string ranges = send(".tx tag ranges choice" + std::to_string(n));
      // The tags are taken to be numbered from 1 without gaps: the first one that covers no text
      // ends the search.
      if (ranges.empty()) break;
      if (send(".tx get choice" + std::to_string(n) + ".first choice" + std::to_string(n) + ".last") == wanted)
        return n;
    }
    return 0;
  }

  // Moves the pointer onto the choice and clicks it: real X events sent to
  // the text widget's window, which Tk turns into its tag binding.
  void click(const std::string &choice) {
    const int n = choice_number(choice);
    ASSERT_GT(n, 0) << "no choice " << choice << " in:\n" << text();
    int x = 0, y = 0, w = 0, h = 0;
    // The box is that of the choice's first character, relative to the widget, and the events aim
    // at its middle. Tk returns an empty string for a character that is not visible, which fails
    // the count of four.
    ASSERT_EQ(std::sscanf(send(".tx bbox choice" + std::to_string(n) + ".first").c_str(), "%d %d %d %d", &x, &y, &w, &h),
              4);
    const unsigned long window = std::stoul(send("winfo id .tx"), nullptr, 16);
    const int root_x = std::stoi(send("winfo rootx .tx")), root_y = std::stoi(send("winfo rooty .tx"));
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const std::string before = text();
    // The motion has to come first: Tk picks the tag under the pointer from it, and the press and
    // release then go to that tag's bindings.
    for (int type : {MotionNotify, ButtonPress, ButtonRelease}) {
      XEvent ev{};
      ev.type = type;
      if (type == MotionNotify) {
        XMotionEvent &m = ev.xmotion;
        m.window = window;
        m.root = DefaultRootWindow(display);
        m.x = x + w / 2, m.y = y + h / 2, m.x_root = root_x + m.x, m.y_root = root_y + m.y;
        m.same_screen = True;
      } else {
        XButtonEvent &b = ev.xbutton;
        b.window = window;
        b.root = DefaultRootWindow(display);
        b.x = x + w / 2, b.y = y + h / 2, b.x_root = root_x + b.x, b.y_root = root_y + b.y;
        b.button = Button1;
        // In X the state field tells which buttons were down just before the event: none at the
        // press, button 1 at the release.
        b.state = type == ButtonRelease ? Button1Mask : 0;
        b.same_screen = True;
      }
      XSendEvent(display, window, False, 0, &ev);
      XSync(display, False);
    }
    XCloseDisplay(display);
    // Waits up to about 10 s for the page to change. A click without effect is not reported here;
    // the caller's comparison of the text shows it.
    for (int i = 0; i < 500 && text() == before; ++i) std::this_thread::sleep_for(20ms);
  }

  int quit() {
    // ProgQuit destroys the window, as the window manager's close does.
    Tcl_Obj *objv[4] = {Tcl_NewStringObj("send", -1), Tcl_NewStringObj("-async", -1),
                        Tcl_NewStringObj(app.c_str(), -1), Tcl_NewStringObj("ProgQuit", -1)};
    for (Tcl_Obj *o : objv) Tcl_IncrRefCount(o);
    Tcl_EvalObjv(tk, 4, objv, 0);
    for (Tcl_Obj *o : objv) Tcl_DecrRefCount(o);
    Tcl_Eval(tk, "update");
    for (int i = 0; i < 1500; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        // A normal end gives the exit code, a signal gives 128 plus its number as in a shell, so
        // signal 11 reads as 139. After about 30 s the result is -1 and pid stays set, which
        // leaves the killing to TearDown.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  bool wait_for_message(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (g_message == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    return g_message != 0;
  }
};

TEST_F(Program, ShowsTheStudyCentredAndFollowsChoices) {
  write_study(fixtures::lad_defect());
  launch({"--", "1234"});
  EXPECT_EQ(send("wm title ."), "KALDOR");
  EXPECT_EQ(text(), fixtures::lad_findings_page());

  // 1280 x 1024 screen: centred horizontally, at height 550.
  WindowInfo info = xwininfo("KALDOR");
  // The viewer can answer sends before its window has reached its final size and place, hence the
  // polling.
  for (int i = 0; i < 400 && (info.width != 600 || info.y != 550); ++i) {
    std::this_thread::sleep_for(50ms);
    info = xwininfo("KALDOR");
  }
  EXPECT_EQ(info.x, (1280 - 600) / 2);
  EXPECT_EQ(info.y, 550);
  EXPECT_EQ(info.width, 600);
  EXPECT_EQ(info.height, 400);
  // The window's 600 x 400 less a margin of 5 on each side.
  EXPECT_EQ(send("winfo width .tx") + "x" + send("winfo height .tx"), "590x390");
  const std::string place = send("place info .tx");
  EXPECT_NE(place.find("-x 5 "), std::string::npos) << place;
  EXPECT_NE(place.find("-y 5 "), std::string::npos) << place;

  click("IMPRESSION");
  const std::string impression = text();
  // Searching backwards from position 0 can only match at the start, so this tests the beginning
  // of the page.
  EXPECT_EQ(impression.rfind(fixtures::header() + "FINDINGS:\n\nIMPRESSION:\nThe tomographic scan is abnormal.", 0), 0u)
      << impression;
  EXPECT_EQ(impression.substr(impression.size() - 7), "\n<BACK>");
  // The word carries a tag shared by the choices and its numbered one; lsort makes the order
  // independent of tag priority.
  EXPECT_EQ(send("lsort [.tx tag names [.tx search BACK 1.0]]"), "choice choice7");
  click("BACK");
  EXPECT_EQ(text(), fixtures::lad_findings_page());
  EXPECT_EQ(send(".tx cget -state"), "disabled");

  EXPECT_EQ(quit(), 0);
  EXPECT_EQ(fixtures::read_file(dir.file("err.txt")), "");
}

TEST_F(Program, CallerModeAnnouncesTheWindow) {
  write_study(fixtures::lad_defect());
  // The window must exist before the launch, since its number is passed to the viewer as an
  // argument.
  const win::HWND caller = win::CreateWindow("CorvaneTest", "caller", 0, record_message);
  ASSERT_NE(caller, 0u);
  g_message = 0;
  launch({"--", "1234", "Stress", std::to_string(caller)});
  ASSERT_TRUE(wait_for_message(20s));
  const WindowInfo info = xwininfo("(Stress) KALDOR");
  EXPECT_EQ(g_message.load(), 1975u);
  // wParam carries the X id of the viewer's window, the same one xwininfo finds under the title.
  EXPECT_EQ(g_wparam.load(), info.id);
  EXPECT_EQ(g_lparam.load(), 0);
  // With a caller the window is not centred, which would put it at 340.
  EXPECT_EQ(info.x, 481);
  EXPECT_EQ(info.y, 550);
  EXPECT_EQ(info.width, 600);
  EXPECT_EQ(info.height, 400);
  EXPECT_EQ(text(), fixtures::lad_findings_page());
  EXPECT_EQ(quit(), 0);
  win::DestroyWindow(caller);
}

TEST_F(Program, MissingFindingsStillOpensAndAnnounces) {
  const win::HWND caller = win::CreateWindow("CorvaneTest", "caller", 0, record_message);
  ASSERT_NE(caller, 0u);
  g_message = 0;
  // No study was written, so the findings file is absent; the window and its announcement must not
  // depend on it.
  launch({"--", "1234", "Rest", std::to_string(caller)});
  ASSERT_TRUE(wait_for_message(20s));
  EXPECT_EQ(g_message.load(), 1975u);
  EXPECT_EQ(g_wparam.load(), xwininfo("(Rest) KALDOR").id);
  EXPECT_EQ(text(), "");
  EXPECT_EQ(quit(), 0);
  EXPECT_EQ(fixtures::read_file(dir.file("err.txt")), "Couldn't open 1234.cfv\n");
  win::DestroyWindow(caller);
}

TEST_F(Program, CraftedArgumentsRunNoTcl) {
  write_study(fixtures::lad_defect());
  const win::HWND caller = win::CreateWindow("CorvaneTest", "caller", 0, record_message);
  g_message = 0;
  // Tcl would run the bracketed text as a command if the title ever reached it as script. The
  // touch would then leave a file in the study folder, the viewer's working directory, which is
  // looked for after the exit.
  const std::string title = "[exec touch ran]";
  launch({"--", "[exec touch ran2]", title, std::to_string(caller)});
  ASSERT_TRUE(wait_for_message(20s));
  EXPECT_EQ(send("wm title ."), "(" + title + ") KALDOR");
  EXPECT_EQ(g_wparam.load(), xwininfo("(" + title + ") KALDOR").id);
  EXPECT_EQ(text(), "");
  EXPECT_EQ(quit(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("ran")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("ran2")));
  win::DestroyWindow(caller);
}

TEST_F(Program, NoArgumentsOpenAnEmptyWindow) {
  // The study is there on purpose: without an argument it must not be shown.
  write_study(fixtures::lad_defect());
  launch({});
  EXPECT_EQ(send("wm title ."), "KALDOR");
  EXPECT_EQ(text(), "");
  EXPECT_EQ(send("wm resizable ."), "0 0");
  EXPECT_EQ(send("wm maxsize ."), "600 400");
  EXPECT_EQ(send("wm minsize ."), "600 400");
  EXPECT_EQ(quit(), 0);
}

// A screen lower than 1024 pixels puts the window at height 395.  The viewer
// runs on an X server of its own, of 1024 x 768, on a display it picks.
// Servers starting at the same moment can collide on a display number, so a
// server that does not come up or answer is replaced, a few times at most.
bool start_small_server(proc_testing::XvfbServer &server, std::string &why) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    // A successful start is not enough; the server also has to answer a client.
    if (server.Start({"-screen", "0", "1024x768x24"}) &&
        proc_testing::RunCapture({"xdpyinfo", "-display", server.Display()}).exit_code == 0)
      return true;
    why += "attempt " + std::to_string(attempt + 1) + ": " +
           (server.Display().empty() ? server.Why() : "xdpyinfo had no answer from " + server.Display()) + "\n";
    server.Stop();
  }
  return false;
}

TEST_F(Program, SmallScreenPutsTheWindowHigher) {
  proc_testing::XvfbServer server;
  std::string why;
  ASSERT_TRUE(start_small_server(server, why)) << "Xvfb did not start:\n" << why;
  const std::string display = server.Display();

  write_study(fixtures::lad_defect());
  // spawn is used rather than launch because the test's interpreter is on another X server, and
  // Tk's send does not reach across displays. Only xwininfo can look at this window.
  spawn({"--", "1234"}, display);
  WindowInfo info;
  // The window can be seen before Tk has given it its size and place.
  for (int i = 0; i < 400 && (info.id == 0 || info.width != 600 || info.y != 395); ++i) {
    std::this_thread::sleep_for(50ms);
    info = xwininfo("KALDOR", display);
  }
  EXPECT_NE(info.id, 0u);
  EXPECT_EQ(info.x, (1024 - 600) / 2);
  EXPECT_EQ(info.y, 395);
  EXPECT_EQ(info.width, 600);
  EXPECT_EQ(info.height, 400);

  // ProgQuit cannot be sent here, so a signal ends the viewer, and it is reaped before the server
  // goes out of scope.
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace
