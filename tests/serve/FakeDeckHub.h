// A deck hub of the tests' own: views the test sets, commands recorded for the test to answer,
// events handed to the observers as the live hub hands them.
#ifndef MACHCTL_TESTS_SERVE_FAKEDECKHUB_H
#define MACHCTL_TESTS_SERVE_FAKEDECKHUB_H

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/serve/DeckHub.h"

namespace machctl_test {

class FakeDeckHub : public machctl_serve::DeckHub {
  public:
    struct Submitted {
        std::size_t deck;
        std::string what;
        std::function<void(const machctl_serve::CommandOutcome&)> done;
    };

    static constexpr std::uint32_t kOneHour = 0x01000000;  // 01:00:00:00

    // Decks "vtr1", "vtr2", …: a DVW-500 answering, in remote, a tape playing at 01:00:00:00.
    explicit FakeDeckHub(std::size_t decks = 2) : views(decks) {
        for (std::size_t i = 0; i < views.size(); ++i) {
            machctl_serve::DeckView& view = views[i];
            view.name = "vtr" + std::to_string(i + 1);
            view.model = "DVW-500";
            view.line = machctl_serve::LineHealth::Answering;
            view.state = eMachineStatePlay;
            view.hasStatus = true;
            view.tapeIn = true;
            view.remote = true;
            view.servoLocked = true;
            view.speedPercent = 100;
            view.hasTime = true;
            view.timeWord = kOneHour;
            view.format = eTimeCodeFormatNonDrop;
        }
    }
    std::size_t Count() const override { return views.size(); }
    const machctl_serve::DeckView& View(std::size_t deck) const override { return views.at(deck); }
    long Find(const std::string& name) const override {
        for (std::size_t i = 0; i < views.size(); ++i) {
            if (views[i].name == name) {
                return static_cast<long>(i);
            }
        }
        return -1;
    }
    void Submit(std::size_t deck, const std::string& what, machctl_serve::DeckOperation,
                std::function<void(const machctl_serve::CommandOutcome&)> done) override {
        submitted.push_back({deck, what, std::move(done)});
    }
    void AddObserver(machctl_serve::DeckObserver* observer) override {
        observers.push_back(observer);
    }
    void RemoveObserver(machctl_serve::DeckObserver* observer) override {
        observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
    }
    // As the live hub does: the view has taken the change in; every observer hears of it.
    void Event(std::size_t deck, EDeckEventKind kind) {
        SDeckEvent event{};
        event.kind = kind;
        const std::vector<machctl_serve::DeckObserver*> now = observers;
        for (machctl_serve::DeckObserver* observer : now) {
            observer->OnDeckEvent(deck, event, views[deck]);
        }
    }
    void Changed(std::size_t deck) {
        const std::vector<machctl_serve::DeckObserver*> now = observers;
        for (machctl_serve::DeckObserver* observer : now) {
            observer->OnDeckChanged(deck, views[deck]);
        }
    }
    // Answers every command asked for so far with the outcome.
    void AnswerAll(const machctl_serve::CommandOutcome& outcome) {
        std::vector<Submitted> asked;
        asked.swap(submitted);
        for (Submitted& one : asked) {
            one.done(outcome);
        }
    }

    std::vector<machctl_serve::DeckView> views;
    std::vector<machctl_serve::DeckObserver*> observers;
    std::vector<Submitted> submitted;
};

}  // namespace machctl_test

#endif
