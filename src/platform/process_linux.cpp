#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/fd.h"
#include "base/quote.h"
#include "platform/child_env.h"
#include "platform/process_path.h"
#include "platform/process_tree.h"

namespace varnix {

namespace {

constexpr size_t kChunk = 64 * 1024;

struct Pipe {
  Fd read, write;
};

Result<Pipe> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errnoError("Keine Pipe für den Prozess", errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void reapLater(pid_t pid) {
  std::thread([pid] {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

struct ProcGroup::Impl {
  pid_t pid = -1;
  // In the environment of the program and all it starts.
  std::string treeMark;
  std::chrono::milliseconds outputWait{3000};

  // Guards the program's state; kill and release are serialised by it.
  std::mutex mu;
  bool exited = false;
  bool reaped = false;
  bool released = false;
  bool kept = false;
  int code = -1;

  // Touched by the reading thread only, until it has been joined.
  Fd out, err, in;
  std::string input;
  size_t inputSent = 0;
  OutputFunc output, errors;
  Pipe wake;

  // The live input, written by callers of writeInput; the reader never touches it.
  std::mutex liveMu;
  Fd liveIn;

  std::mutex readMu;
  std::condition_variable readCv;
  bool readDone = false;
  bool finished = false;
  bool finishedInTime = false;
  std::thread reader;

  // Under `mu`, once the program has ended: frees its process entry. Until
  // then the entry keeps the group's id from being given to anyone else.
  void reap() {
    if (!exited || reaped) return;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
  }

  void readLoop() {
    // A program that closed its input must not end us with SIGPIPE: blocked
    // here, the write just fails.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    std::string buf(kChunk, '\0');
    auto drain = [&](Fd& fd, const OutputFunc& to) {
      const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
      if (n > 0) {
        if (to) to(std::string_view(buf.data(), static_cast<size_t>(n)));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    };
    while (out || err) {
      pollfd fds[4];
      int count = 0;
      int outAt = -1, errAt = -1, inAt = -1;
      fds[count] = {wake.read.get(), POLLIN, 0};
      const int wakeAt = count++;
      if (out) fds[outAt = count++] = {out.get(), POLLIN, 0};
      if (err) fds[errAt = count++] = {err.get(), POLLIN, 0};
      if (in) fds[inAt = count++] = {in.get(), POLLOUT, 0};
      if (::poll(fds, static_cast<nfds_t>(count), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[wakeAt].revents != 0) break;
      if (outAt >= 0 && fds[outAt].revents != 0) drain(out, output);
      if (errAt >= 0 && fds[errAt].revents != 0) drain(err, errors);
      if (inAt >= 0 && fds[inAt].revents != 0) {
        const size_t rest = std::min(input.size() - inputSent, kChunk);
        const ssize_t n = ::write(in.get(), input.data() + inputSent, rest);
        if (n > 0) inputSent += static_cast<size_t>(n);
        if (inputSent == input.size() || (n < 0 && errno != EINTR && errno != EAGAIN)) in.reset();
      }
    }
    in.reset();
    out.reset();
    err.reset();
    {
      std::lock_guard lock(readMu);
      readDone = true;
    }
    readCv.notify_all();
  }

  // Waits up to `limit` for the reading to end by itself, then ends it.
  bool finishReading(std::chrono::milliseconds limit) {
    std::unique_lock lock(readMu);
    if (finished) return finishedInTime;
    finished = true;
    finishedInTime = readCv.wait_for(lock, limit, [&] { return readDone; });
    lock.unlock();
    if (!finishedInTime) {
      const char byte = 1;
      while (::write(wake.write.get(), &byte, 1) < 0 && errno == EINTR) {
      }
    }
    if (reader.joinable()) reader.join();
    return finishedInTime;
  }
};

ProcGroup::ProcGroup(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ProcGroup::~ProcGroup() {
  release(false);
  bool running = false;
  bool kept = false;
  {
    std::lock_guard lock(impl_->mu);
    running = !impl_->exited;
    kept = impl_->kept;
  }
  if (running && kept) {
    reapLater(impl_->pid);
  } else if (running) {
    wait();
  }
  impl_->finishReading(std::chrono::milliseconds(0));
}

int ProcGroup::wait() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->exited) return impl_->code;
  }
  siginfo_t info{};
  int rc = 0;
  // WNOWAIT leaves the ended program's entry in place, so its group id stays
  // ours until release.
  while ((rc = ::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOWAIT)) != 0 && errno == EINTR) {
  }
  std::lock_guard lock(impl_->mu);
  impl_->exited = true;
  if (rc != 0) {
    // Someone else took the entry already; there is nothing left to free.
    impl_->reaped = true;
    impl_->code = -1;
  } else {
    impl_->code = info.si_code == CLD_EXITED ? info.si_status : -1;
  }
  if (impl_->released) impl_->reap();
  return impl_->code;
}

void ProcGroup::kill() {
  std::lock_guard lock(impl_->mu);
  if (impl_->released || impl_->reaped) return;
  ::kill(-impl_->pid, SIGKILL);
  killMarkedTree(impl_->treeMark);
}

void ProcGroup::release(bool keep) {
  std::lock_guard lock(impl_->mu);
  if (impl_->released) return;
  impl_->released = true;
  impl_->kept = keep;
  if (!keep) {
    if (!impl_->reaped) ::kill(-impl_->pid, SIGKILL);
    // Also what left the group with setsid, so nothing keeps the output open.
    killMarkedTree(impl_->treeMark);
  }
  impl_->reap();
}

bool ProcGroup::finishOutput() { return impl_->finishReading(impl_->outputWait); }

long ProcGroup::id() const { return impl_->pid; }

Status ProcGroup::writeInput(std::string_view data, const Context& ctx) {
  std::lock_guard lock(impl_->liveMu);
  Fd& fd = impl_->liveIn;
  // A program that closed its input gets EPIPE here instead of ending us with
  // SIGPIPE: blocked while writing, a raised one is taken back before unblocking.
  sigset_t pipeSignal, before;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  Status result;
  size_t sent = 0;
  while (sent < data.size()) {
    if (!fd) {
      result = fail("Die Eingabe des Programms ist geschlossen");
      break;
    }
    if (auto e = ctx.err()) {
      result = fail(*e);
      break;
    }
    const ssize_t n = ::write(fd.get(), data.data() + sent, data.size() - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // Short slices, so that an ended context is noticed soon.
      pollfd p{fd.get(), POLLOUT, 0};
      ::poll(&p, 1, 50);
      continue;
    }
    result = fail(errnoError("Die Eingabe des Programms ist geschlossen", errno));
    fd.reset();
  }
  const timespec none{0, 0};
  while (::sigtimedwait(&pipeSignal, nullptr, &none) > 0) {
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return result;
}

void ProcGroup::closeInput() {
  std::lock_guard lock(impl_->liveMu);
  impl_->liveIn.reset();
}

Result<std::shared_ptr<ProcGroup>> startGroup(ProcessSpec spec) {
  const std::string program = findProgram(spec.program);
  if (program.empty()) return fail("Programm " + quoteText(spec.program) + " nicht gefunden");
  if (!spec.folder.empty() && !isFolder(spec.folder)) {
    return fail("Arbeitsordner " + quoteText(spec.folder) + " nicht gefunden");
  }

  auto impl = std::make_unique<ProcGroup::Impl>();
  auto outPipe = makePipe();
  if (!outPipe) return fail(outPipe.error());
  std::optional<Pipe> errPipe, inPipe;
  if (spec.errors) {
    auto p = makePipe();
    if (!p) return fail(p.error());
    errPipe = std::move(*p);
  }
  if (spec.liveInput || (spec.input && !spec.input->empty())) {
    auto p = makePipe();
    if (!p) return fail(p.error());
    inPipe = std::move(*p);
    ::fcntl(inPipe->write.get(), F_SETFL, O_NONBLOCK);
  }
  auto wake = makePipe();
  if (!wake) return fail(wake.error());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (inPipe) {
    posix_spawn_file_actions_adddup2(&actions, inPipe->read.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, outPipe->write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe ? errPipe->write.get() : outPipe->write.get(), 2);
  if (!spec.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.folder.c_str());
  // Nothing else of ours (listening sockets above all) reaches the program.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // A session of its own: a new process group, and no terminal to prompt on.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(spec.program.data());
  for (std::string& a : spec.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  impl->treeMark = newTreeMark();
  std::vector<std::string> env = childEnvironment(spec.env);
  env.push_back(impl->treeMark);
  std::vector<char*> envp = environmentPointers(env);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(errnoError("Programm " + quoteText(spec.program) + " startet nicht", rc));

  impl->pid = pid;
  impl->outputWait = spec.outputWait;
  impl->out = std::move(outPipe->read);
  if (errPipe) impl->err = std::move(errPipe->read);
  if (inPipe && spec.liveInput) {
    impl->liveIn = std::move(inPipe->write);
  } else if (inPipe) {
    impl->in = std::move(inPipe->write);
  }
  impl->input = spec.liveInput ? "" : spec.input.value_or("");
  impl->output = std::move(spec.output);
  impl->errors = std::move(spec.errors);
  impl->wake = std::move(*wake);
  // The child's ends close here, so the output ends when the program's group lets go of it.
  outPipe->write.reset();
  if (errPipe) errPipe->write.reset();
  if (inPipe) inPipe->read.reset();

  ProcGroup::Impl* raw = impl.get();
  auto group = std::make_shared<ProcGroup>(std::move(impl));
  try {
    raw->reader = std::thread([raw] { raw->readLoop(); });
  } catch (const std::system_error& e) {
    // The destructor ends and frees the program; the reading never started.
    std::lock_guard lock(raw->readMu);
    raw->finished = true;
    return fail(errnoError("Ausgabe des Programms nicht lesbar", e.code().value()));
  }
  return group;
}

}  // namespace varnix
