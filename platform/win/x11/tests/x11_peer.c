/* A plain Xlib client for tests, written without the window layer.
 *   x11_peer post <window> <message> <wParam> <lParam>
 *       sends one CORVANE_WIN_MESSAGE ClientMessage to the window.
 *   x11_peer window <class> <name> <count> [<lines>]
 *       makes an unmapped window, prints its id, then prints each
 *       CORVANE_WIN_MESSAGE it receives as "message wParam lParam" and exits
 *       after <count> of them, on a message 0, or after 10 s.  It prints to
 *       the file (or FIFO) <lines> when one is given. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

int main(int argc, char **argv) {
  Display *d = XOpenDisplay(NULL);
  if (!d || argc < 2) return 2;
  Atom atom = XInternAtom(d, "CORVANE_WIN_MESSAGE", False);
  if (strcmp(argv[1], "post") == 0 && argc == 6) {
    XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = strtoul(argv[2], NULL, 0);
    ev.xclient.message_type = atom;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = strtol(argv[3], NULL, 0);
    ev.xclient.data.l[1] = strtol(argv[4], NULL, 0);
    ev.xclient.data.l[2] = strtol(argv[5], NULL, 0);
    XSendEvent(d, ev.xclient.window, False, NoEventMask, &ev);
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
  }
  if (strcmp(argv[1], "window") == 0 && (argc == 5 || argc == 6)) {
    if (argc == 6 && !freopen(argv[5], "w", stdout)) return 2;
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XStoreName(d, w, argv[3]);
    XClassHint hint = {argv[2], argv[2]};
    XSetClassHint(d, w, &hint);
    XSync(d, False);
    printf("%lu\n", (unsigned long)w);
    fflush(stdout);
    int want = atoi(argv[4]), got = 0;
    time_t end = time(NULL) + 10;
    while ((want == 0 || got < want) && time(NULL) < end) {
      if (!XPending(d)) {
        struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, 100);
        continue;
      }
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == ClientMessage && ev.xclient.message_type == atom) {
        if (ev.xclient.data.l[0] == 0) break;
        printf("%ld %ld %ld\n", ev.xclient.data.l[0], ev.xclient.data.l[1], ev.xclient.data.l[2]);
        fflush(stdout);
        ++got;
      }
    }
    XCloseDisplay(d);
    return want == 0 || got == want ? 0 : 1;
  }
  return 2;
}
