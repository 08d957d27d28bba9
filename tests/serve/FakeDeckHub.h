// A deck hub of the tests' own: views they set, the commands submitted recorded by what they
// are called, each answered with the outcome the test chose (the operation not run: no deck
// is behind it), and events handed to the observers when the test emits them.
#ifndef MACHCTL_TESTS_SERVE_FAKEDECKHUB_H
#define MACHCTL_TESTS_SERVE_FAKEDECKHUB_H

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "tools/serve/DeckHub.h"

namespace machctl_serve_test {

using namespace machctl_serve;

class FakeDeckHub : public DeckHub {
  public:
    explicit FakeDeckHub(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            DeckView view;
            view.name = name;
            view.device = "/dev/pts/" + name;
            views.push_back(view);
        }
    }
    std::size_t Count() const override { return views.size(); }
    const DeckView& View(std::size_t deck) const override { return views.at(deck); }
    long Find(const std::string& name) const override {
        for (std::size_t deck = 0; deck < views.size(); ++deck) {
            if (views[deck].name == name) {
                return static_cast<long>(deck);
            }
        }
        return -1;
    }
    void Submit(std::size_t deck, const std::string& what, DeckOperation operation,
                std::function<void(const CommandOutcome&)> done) override {
        CommandOutcome answer;
        {
            std::lock_guard<std::mutex> hold(lock);
            submitted.push_back(views.at(deck).name + ": " + what +
                                (operation ? "" : " (and nothing to run)"));
            answer = outcome;
        }
        if (later) {
            later([done, answer] { done(answer); });
        } else {
            done(answer);
        }
    }
    void AddObserver(DeckObserver* observer) override { observers.push_back(observer); }
    void RemoveObserver(DeckObserver* observer) override {
        observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
    }
    void Emit(std::size_t deck, const SDeckEvent& event) {
        for (DeckObserver* observer : std::vector<DeckObserver*>(observers)) {
            observer->OnDeckEvent(deck, event, views.at(deck));
        }
    }
    std::vector<std::string> Submitted() {
        std::lock_guard<std::mutex> hold(lock);
        return submitted;
    }

    std::vector<DeckView> views;
    std::vector<DeckObserver*> observers;
    CommandOutcome outcome;  // what every command comes to
    // When set, the outcome comes through it (later on the loop, as a deck's does), else at once.
    std::function<void(std::function<void()>)> later;

  private:
    std::mutex lock;
    std::vector<std::string> submitted;
};

inline SDeckEvent Event(EDeckEventKind kind) {
    SDeckEvent event{};
    event.kind = kind;
    return event;
}

}  // namespace machctl_serve_test

#endif
