// machctl serve CONFIG: the decks of the config on the network, in the foreground until a
// stopping signal (SIGTERM, SIGINT; Windows: Ctrl-C, Ctrl-Break), or as the Windows service
// until the service manager stops it; SIGHUP (the service's paramchange) reads the config
// again. machctl serve --check CONFIG only reads it.
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdio>

#include "tools/host/PrivateFiles.h"
#include "tools/host/ServeHost.h"
#include "tools/machctl/Families.h"
#include "tools/machctl/Options.h"
#include "tools/machctl/Output.h"
#include "tools/machctl/Session.h"
#include "tools/serve/Listeners.h"
#include "tools/serve/LiveDeckHub.h"
#include "tools/serve/ServeLog.h"
#include "tools/serve/WebToken.h"

namespace machctl_cli {
namespace {

using namespace machctl_serve;

std::string ProblemText(const std::string& path, const ConfigProblem& problem) {
    return path + (problem.line > 0 ? ":" + std::to_string(problem.line) : "") + ": " +
           problem.message;
}

// "1 deck", "2 decks"
std::string DeckCount(const ServeConfig& config) {
    const std::size_t count = config.decks.size();
    return std::to_string(count) + (count == 1 ? " deck" : " decks");
}

std::string DeckNames(const ServeConfig& config) {
    std::string names;
    for (const DeckConfig& deck : config.decks) {
        names += (names.empty() ? "" : ", ") + deck.name;
    }
    return names;
}

class Server {
  public:
    explicit Server(ServeConfig config)
        : m_Config(std::move(config)), m_Hub(m_Loop), m_Signals(m_Loop) {
        for (const machctl_host::ServeSignal& signal : machctl_host::ServeSignals()) {
            m_Signals.add(signal.number);
        }
    }

    // Serves until stopped; the service's controls (or null in the foreground) stop and reload
    // it as the signals do.
    int Run(machctl_host::ServiceControls* service) {
        m_Hub.Apply(m_Config);
        std::string error;
        m_Text = StartHyperDeckListeners(m_Loop, m_Hub, m_Config, &error);
        if (m_Text != nullptr) {
            m_Web = StartWebListeners(m_Loop, m_Hub, m_Config, &error);
        }
        if (m_Text == nullptr || m_Web == nullptr) {
            Log(LogLevel::Error, "cannot listen: " + error);
            End();
            return kExitMachineFailure;
        }
        Log(LogLevel::Notice, "serving " + DeckCount(m_Config) + " (" + DeckNames(m_Config) +
                                  ") from " + m_Config.path);
        if (service != nullptr) {
            service->Take(
                [this] {
                    boost::asio::post(m_Loop, [this] {
                        Log(LogLevel::Notice, "stopping on the service manager's stop");
                        End();
                    });
                },
                [this] { boost::asio::post(m_Loop, [this] { Reload(); }); });
        }
        Wait();
        m_Loop.run();
        if (service != nullptr) {
            service->Take(nullptr, nullptr);
        }
        return m_Status;
    }

  private:
    void Wait() {
        m_Signals.async_wait([this](const boost::system::error_code& failed, int signal) {
            if (failed) {
                return;
            }
            for (const machctl_host::ServeSignal& known : machctl_host::ServeSignals()) {
                if (known.number == signal && known.reloads) {
                    Reload();
                    Wait();
                    return;
                }
                if (known.number == signal) {
                    Log(LogLevel::Notice, std::string("stopping on ") + known.name);
                }
            }
            End();
        });
    }

    void Reload() {
        ServeConfig fresh;
        std::vector<ConfigProblem> problems;
        if (!ReadServeConfig(m_Config.path, &fresh, &problems)) {
            for (const ConfigProblem& problem : problems) {
                Log(LogLevel::Error, ProblemText(m_Config.path, problem));
            }
            Log(LogLevel::Error, "the reloaded config has problems: the old one stays");
            return;
        }
        m_Config = std::move(fresh);
        m_Hub.Apply(m_Config);
        for (ListenerGroup* group : {m_Text.get(), m_Web.get()}) {
            std::string error;
            if (!group->Reload(m_Config, &error)) {
                Log(LogLevel::Error, "reload: " + error);
            }
        }
        Log(LogLevel::Notice, "reloaded " + m_Config.path + ": " + DeckCount(m_Config) + " (" +
                                  DeckNames(m_Config) + ")");
    }

    void End() {
        for (ListenerGroup* group : {m_Text.get(), m_Web.get()}) {
            if (group != nullptr) {
                group->Stop();
            }
        }
        m_Hub.Stop();
        m_Signals.cancel();
        m_Loop.stop();
    }

    ServeConfig m_Config;
    boost::asio::io_context m_Loop;
    LiveDeckHub m_Hub;
    boost::asio::signal_set m_Signals;
    std::unique_ptr<ListenerGroup> m_Text;
    std::unique_ptr<ListenerGroup> m_Web;
    int m_Status = kExitOk;
};

// What the service manager did: the message on stdout when it did it, else on stderr.
int ServiceOutcome(bool done, const std::string& message) {
    std::fprintf(done ? stdout : stderr, "%s%s\n", done ? "" : "machctl serve: ", message.c_str());
    return done ? kExitOk : kExitMachineFailure;
}

// The service's log: a file in the state directory, as the service has no stderr (its notices,
// warnings and errors also go to the system's log). Stays on stderr when the file cannot be had.
void LogToServiceFile() {
    const char separator = machctl_host::PathSeparators()[0];
    const std::string path =
        machctl_host::DefaultStateDirectory() + separator + "logs" + separator + "serve.log";
    std::string error;
    if (!machctl_host::MakePrivateDirectoriesOf(path, &error) || !SetLogFile(path, &error)) {
        Log(LogLevel::Warning, error);
    }
}

// The config read, then what the options ask: the config checked, a new token, the service
// installed, or the server run (as the service when controls is not null).
int Serve(const Options& given, machctl_host::ServiceControls* controls) {
    if (controls != nullptr) {
        LogToServiceFile();
    }
    ServeConfig config;
    std::vector<ConfigProblem> problems;
    if (!ReadServeConfig(given.argument, &config, &problems)) {
        for (const ConfigProblem& problem : problems) {
            const std::string text = ProblemText(given.argument, problem);
            if (given.serveCheck) {
                std::fprintf(stderr, "%s\n", text.c_str());
            } else {
                Log(LogLevel::Error, text);
            }
        }
        return kExitUsage;
    }
    if (given.serveRotateToken) {
        std::string token;
        std::string error;
        if (!RotateToken(config.tokenFile, &token, &error)) {
            std::fprintf(stderr, "machctl serve: %s\n", error.c_str());
            return kExitMachineFailure;
        }
        std::printf("a new token is in %s; %s\n", config.tokenFile.c_str(),
                    machctl_host::ReloadHint());
        return kExitOk;
    }
    if (given.serveCheck) {
        std::printf("%s: good, %s (%s)\n", given.argument.c_str(), DeckCount(config).c_str(),
                    DeckNames(config).c_str());
        return kExitOk;
    }
    if (given.serveInstallService) {
        std::string message;
        return ServiceOutcome(machctl_host::InstallService(given.argument, &message), message);
    }
    return Server(std::move(config)).Run(controls);
}

}  // namespace

int RunServe(Session& session) {
    const Options& given = session.Given();
    if (given.serveRemoveService) {
        std::string message;
        return ServiceOutcome(machctl_host::RemoveService(&message), message);
    }
    if (!given.serveAsService) {
        return Serve(given, nullptr);
    }
    int status = kExitMachineFailure;
    std::string message;
    if (!machctl_host::RunAsService(
            [&given](machctl_host::ServiceControls& controls) { return Serve(given, &controls); },
            &status, &message)) {
        std::fprintf(stderr, "machctl serve: %s\n", message.c_str());
        return kExitUsage;
    }
    return status;
}

}  // namespace machctl_cli
