#include "tools/machctl/CaptureHooks.h"

#include <utility>

namespace machctl_cli {
namespace {

// A line longer than this without its end is handed on in pieces of it; a read takes at most
// this much.
const std::size_t kLongestLine = 4096;
const int kReadEveryMs = 100;
// The most of a hook's output that goes to the log; a hook that writes without end fills no
// disk.
const std::size_t kMostLogged = std::size_t(1) << 20;

}  // namespace

HookRunner::HookRunner(LineSink sink) : m_Sink(std::move(sink)) {
    m_Reader = std::thread([this] { Read(); });
}

HookRunner::~HookRunner() {
    Finish(std::chrono::milliseconds(0));
}

bool HookRunner::Launch(const std::string& command, const std::string& label,
                        const HookVariables& variables) {
    std::string failure;
    std::unique_ptr<machctl_host::ShellChild> child =
        machctl_host::ShellChild::Start(command, variables, &failure);
    if (!child) {
        m_Sink(label + " could not be started: " + failure);
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Hooks.push_back({std::move(child), label, std::string(), 0, false, true});
    }
    m_Wait.Wake();
    return true;
}

std::vector<std::string> HookRunner::Finish(std::chrono::milliseconds bound,
                                            const std::function<bool()>& cut) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!AllExited() && std::chrono::steady_clock::now() < end && !(cut && cut())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Stop = true;
    }
    m_Wait.Wake();
    if (m_Reader.joinable()) {
        m_Reader.join();
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    std::vector<std::string> left;
    for (const Hook& hook : m_Hooks) {
        if (hook.runningAtEnd) {
            left.push_back(hook.label + " (pid " + std::to_string(hook.child->Id()) + ")");
        }
    }
    return left;
}

void HookRunner::Read() {
    for (;;) {
        std::vector<Hook*> open;
        bool stop = false;
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            stop = m_Stop;
            for (Hook& hook : m_Hooks) {
                if (hook.open) {
                    open.push_back(&hook);
                }
            }
        }
        std::vector<std::string> lines;
        if (stop) {
            // Which hooks are still running is settled before their pipes close (looked at,
            // not reaped): those are left as they are, whatever the close does to them.
            {
                std::lock_guard<std::mutex> guard(m_Lock);
                for (Hook& hook : m_Hooks) {
                    hook.runningAtEnd = !hook.exited && hook.child->Running();
                }
            }
            // What is there already is the hooks' last word: one read of each pipe, as a hook
            // that writes without end has no last word; a pipe a recorder launched in the
            // background still holds is left.
            for (Hook* hook : open) {
                Drain(*hook, &lines);
                Close(*hook, &lines);
            }
            Reap(&lines);
            Hand(lines);
            return;
        }
        std::vector<machctl_host::ShellChild*> children;
        for (const Hook* hook : open) {
            children.push_back(hook->child.get());
        }
        std::vector<bool> ready;
        m_Wait.Wait(children, kReadEveryMs, &ready);
        for (std::size_t i = 0; i < open.size(); ++i) {
            if (ready[i]) {
                Drain(*open[i], &lines);
            }
        }
        Reap(&lines);
        Hand(lines);
    }
}

void HookRunner::Drain(Hook& hook, std::vector<std::string>* lines) {
    if (!hook.open) {
        return;
    }
    char buffer[kLongestLine];
    const long n = hook.child->Read(buffer, sizeof buffer);
    if (n < 0) {  // every writer has closed it
        Close(hook, lines);
        return;
    }
    if (n == 0 || hook.logged >= kMostLogged) {
        return;  // nothing for now, or past its share
    }
    hook.pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = hook.pending.find('\n')) != std::string::npos ||
                          hook.pending.size() > kLongestLine;) {
        std::size_t length = end == std::string::npos ? kLongestLine : end;
        // A piece of a long line ends between two characters, not within a UTF-8 sequence.
        for (int back = 0; end == std::string::npos && back < 3 &&
                           (static_cast<unsigned char>(hook.pending[length]) & 0xC0) == 0x80;
             ++back) {
            --length;
        }
        std::string line = hook.pending.substr(0, length);
        hook.pending.erase(0, end == std::string::npos ? length : length + 1);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        Take(hook, line, lines);
    }
}

void HookRunner::Close(Hook& hook, std::vector<std::string>* lines) {
    if (!hook.open) {
        return;
    }
    hook.child->CloseOutput();
    hook.open = false;
    if (!hook.pending.empty()) {
        Take(hook, hook.pending, lines);
        hook.pending.clear();
    }
}

void HookRunner::Take(Hook& hook, const std::string& line, std::vector<std::string>* lines) {
    if (hook.logged >= kMostLogged) {
        hook.pending.clear();
        return;
    }
    lines->push_back(hook.label + ": " + machctl_host::OutputText(line));
    hook.logged += line.size() + 1;
    if (hook.logged >= kMostLogged) {
        hook.pending.clear();
        lines->push_back(hook.label + " output cut after " + std::to_string(kMostLogged >> 20) +
                         " MiB");
    }
}

bool HookRunner::Reap(std::vector<std::string>* lines) {
    std::vector<std::pair<Hook*, std::string>> failed;
    bool allDone = true;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        for (Hook& hook : m_Hooks) {
            if (hook.exited || hook.runningAtEnd) {
                continue;
            }
            std::string end;
            if (hook.child->Reap(&end)) {
                hook.exited = true;
                if (!end.empty()) {
                    failed.emplace_back(&hook, end);
                }
            } else {
                allDone = false;
            }
        }
    }
    for (const auto& hook : failed) {
        Drain(*hook.first, lines);  // its last lines before the word of its end
        lines->push_back(hook.first->label + " " + hook.second);
    }
    return allDone;
}

bool HookRunner::AllExited() {
    std::lock_guard<std::mutex> guard(m_Lock);
    for (const Hook& hook : m_Hooks) {
        if (!hook.exited) {
            return false;
        }
    }
    return true;
}

void HookRunner::Hand(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        m_Sink(line);
    }
}

}  // namespace machctl_cli
