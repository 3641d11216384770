/*
 * Starts a program for a test through xdesk::Child, with this process's environment plus the
 * requested changes, and sends its standard output and error to files in a private TempDir that
 * Stdout and Stderr read back. Run combines construction, a bounded wait and reading the output
 * into one RunResult. When the ChildProcess goes, its destructor stops any child that is still
 * running.
 */
#include "tests/support/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

namespace hv::test {
namespace {

// This process's environment with the changes made.
std::vector<std::string> ChangedEnvironment(const EnvChanges& env) {
  // Works in two passes. The first keeps each inherited NAME=value whose name no change mentions;
  // the second adds one entry per changed name, from its last change only. Example: with HOME
  // inherited and the changes {HOME→"/a", HOME→unset}, the first change is skipped because a later
  // one exists, and the second sets nothing, so HOME is gone.
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string var = *e;
    // An entry with no '=' makes find return npos, so substr takes the whole string as its name.
    const std::string name = var.substr(0, var.find('='));
    bool changed = false;
    for (const auto& change : env) changed = changed || change.first == name;
    if (!changed) vars.push_back(var);
  }
  for (size_t i = 0; i < env.size(); ++i) {
    const auto& [name, value] = env[i];
    bool later = false;  // a later change of the same variable wins
    for (size_t j = i + 1; j < env.size(); ++j) later = later || env[j].first == name;
    if (value && !later) vars.push_back(name + "=" + *value);
  }
  return vars;
}

}  // namespace

// The child is started in the member initialiser, so constructing the object launches the program.
// An empty workdir is passed on to xdesk::Child as it is.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env,
                           const std::string& workdir)
    : child_(argv, ChangedEnvironment(env),
             xdesk::Child::Files{dir_.path() + "/stdout", dir_.path() + "/stderr", workdir}) {}

ChildProcess::~ChildProcess() {
  child_.Stop(std::chrono::milliseconds(0));  // a child that still runs is killed
}

bool ChildProcess::Running() {
  return child_.Running();
}

void ChildProcess::Signal(int sig) {
  child_.Signal(sig);
}

bool ChildProcess::Wait(std::chrono::milliseconds limit) {
  return child_.WaitExit(limit);
}

// A status of -1 is read as a child not yet seen to end. Otherwise the wait status is decoded with
// the POSIX macros: a normal exit with code 3 gives "exit 3", and a kill by SIGKILL gives "signal
// 9".
std::string ChildProcess::Outcome() const {
  const int status = child_.status();
  if (status == -1) return "running";
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  return "signal " + std::to_string(WTERMSIG(status));
}

bool ChildProcess::ExitedWith(int code) const {
  const int status = child_.status();
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

std::string ChildProcess::Stdout() const {
  return ReadFile(dir_.path() + "/stdout");
}
std::string ChildProcess::Stderr() const {
  return ReadFile(dir_.path() + "/stderr");
}

// This checks ended rather than -1, because Run copies the status even after a wait that timed
// out.
bool RunResult::ExitedWith(int code) const {
  return ended && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// The output is read before the local ChildProcess is destroyed, so a timed-out child's partial
// output still reaches out and err. The destructor then stops that child before the call returns.
RunResult Run(const std::vector<std::string>& argv, const EnvChanges& env,
              std::chrono::milliseconds limit, const std::string& workdir) {
  ChildProcess child(argv, env, workdir);
  RunResult r;
  r.ended = child.Wait(limit);
  r.status = child.status();
  r.out = child.Stdout();
  r.err = child.Stderr();
  return r;
}

}  // namespace hv::test
