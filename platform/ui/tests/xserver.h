#pragma once
// A private X server for the X11 tests and benchmarks: Xvfb on a display it
// picks itself (-displayfd tells which once it is ready), and on request a
// window manager. Both end with the object.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace xtest {

class XServer {
 public:
  XServer() = default;
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  ~XServer() {
    Stop(&mWm);
    Stop(&mXvfb);
  }

  // Starts Xvfb (1280 x 1024, 24 bits); false with *why when it cannot.
  bool Start(std::string* why) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
      *why = "no pipe";
      return false;
    }
    std::string fd = std::to_string(p[1]);
    mXvfb = Launch({"Xvfb", "-displayfd", fd, "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                   {}, p[1]);
    close(p[1]);
    std::string number;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd pf{p[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&pf, 1, static_cast<int>(left.count())) <= 0) break;
      char c;
      if (read(p[0], &c, 1) != 1 || c == '\n') break;
      number.push_back(c);
    }
    close(p[0]);
    if (number.empty()) {
      *why = "Xvfb could not be started (is the xvfb package installed?)";
      Stop(&mXvfb);
      return false;
    }
    mDisplay = ":" + number;
    return true;
  }

  const std::string& Display() const { return mDisplay; }

  // Starts openbox and waits until it manages the screen; false with *why.
  bool StartWindowManager(const std::string& home, std::string* why) {
    mWm = Launch({"openbox", "--sm-disable"},
                 {"DISPLAY=" + mDisplay, "HOME=" + home, "XDG_CONFIG_HOME=" + home, "XDG_CACHE_HOME=" + home},
                 -1);
    xcb_connection_t* c = xcb_connect(mDisplay.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {  // the server went away after it started
      xcb_disconnect(c);
      *why = "the X server " + mDisplay + " no longer answers";
      return false;
    }
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const char name[] = "_NET_SUPPORTING_WM_CHECK";
    xcb_intern_atom_reply_t* a =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    xcb_atom_t check = a ? a->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(a);
    bool up = false;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!up && std::chrono::steady_clock::now() < until) {
      xcb_get_property_reply_t* r =
          xcb_get_property_reply(c, xcb_get_property(c, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
      up = r && xcb_get_property_value_length(r) == 4;
      free(r);
      if (!up) {
        int status;
        if (waitpid(mWm, &status, WNOHANG) == mWm) {
          mWm = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    // The check window comes before openbox reaches its event loop, and a
    // map request it reads meanwhile waits for its next event: a probe
    // window, nudged along, is managed only once it is there.
    if (up) up = ProbeManaged(c, root, until);
    xcb_disconnect(c);
    if (!up) *why = "openbox could not be started (is the openbox package installed?)";
    return up;
  }

 private:
  // Maps a probe window and waits until the window manager has framed it
  // (its parent is no longer the root), changing a root property now and
  // then so that the manager sees an event.
  static bool ProbeManaged(xcb_connection_t* c, xcb_window_t root,
                           std::chrono::steady_clock::time_point until) {
    xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(c, probe);
    bool framed = false;
    while (!framed && std::chrono::steady_clock::now() < until) {
      uint32_t v = 1;
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, XCB_ATOM_CUT_BUFFER0, XCB_ATOM_CARDINAL, 32, 1, &v);
      xcb_query_tree_reply_t* t = xcb_query_tree_reply(c, xcb_query_tree(c, probe), nullptr);
      framed = t && t->parent != root;
      free(t);
      if (!framed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    xcb_destroy_window(c, probe);
    xcb_flush(c);
    return framed;
  }

  // fork and exec with more environment; keepFd stays open in the child.
  static pid_t Launch(const std::vector<std::string>& argv, const std::vector<std::string>& env, int keepFd) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (keepFd >= 0) fcntl(keepFd, F_SETFD, 0);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }

  static void Stop(pid_t* pid) {
    if (*pid <= 0) return;
    kill(*pid, SIGTERM);
    int status;
    waitpid(*pid, &status, 0);
    *pid = -1;
  }

  pid_t mXvfb = -1, mWm = -1;
  std::string mDisplay;
};

}  // namespace xtest
