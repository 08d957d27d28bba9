// machctl serve CONFIG: the decks of the config on the network, in the foreground until
// SIGTERM or SIGINT; SIGHUP reads the config again. machctl serve --check CONFIG only reads it.
#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdio>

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
        : m_Config(std::move(config)), m_Hub(m_Loop), m_Signals(m_Loop, SIGTERM, SIGINT, SIGHUP) {}

    int Run() {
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
        Wait();
        m_Loop.run();
        return m_Status;
    }

  private:
    void Wait() {
        m_Signals.async_wait([this](const boost::system::error_code& failed, int signal) {
            if (failed) {
                return;
            }
            if (signal == SIGHUP) {
                Reload();
                Wait();
                return;
            }
            Log(LogLevel::Notice, signal == SIGINT ? "stopping on SIGINT" : "stopping on SIGTERM");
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

}  // namespace

int RunServe(Session& session) {
    const Options& given = session.Given();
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
        std::printf("a new token is in %s; send SIGHUP to a running server\n",
                    config.tokenFile.c_str());
        return kExitOk;
    }
    if (given.serveCheck) {
        std::printf("%s: good, %s (%s)\n", given.argument.c_str(), DeckCount(config).c_str(),
                    DeckNames(config).c_str());
        return kExitOk;
    }
    return Server(std::move(config)).Run();
}

}  // namespace machctl_cli
