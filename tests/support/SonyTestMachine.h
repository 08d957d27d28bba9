// A Sony machine with its protected parts opened for the tests, and a fixture that connects
// it to a scripted deck on port 1.
#ifndef MACHCTL_TESTS_SONYTESTMACHINE_H
#define MACHCTL_TESTS_SONYTESTMACHINE_H

#include <memory>

#include "sony/SonyMachine.h"
#include "tests/support/ScriptedDeck.h"
#include "tests/support/SimTest.h"

class SonyProbe : public CSonyMachine {
  public:
    using CSonyMachine::ConfigureSerialPort;
    using CSonyMachine::GetStatus;
    CSonyStatus& Status() { return m_SonyStatus; }
    EMachineState State() { return m_DeviceState; }
    unsigned char Remote() { return m_RemoteMode; }
    unsigned char StandBy() { return m_StandByMode; }
    void Prime(EMachineState state) { SetDeviceState(state); }
    unsigned short* Name() { return m_NameOfDevice; }
    unsigned char* ReplyBytes() { return m_ReplyBuffer; }
    unsigned char* CommandBytes() { return m_CommandBuffer; }
};

class SonyTest : public SimTest {
  protected:
    // A deck on port 1 and a machine communicating with it; the frames of the set-up are
    // forgotten.
    void Connect(std::uint32_t replyDelayMs = 2) {
        deck = std::make_unique<machctl_test::ScriptedDeck>(1, replyDelayMs);
        machine.SetSerialPortIndex(1);
        ASSERT_EQ(machine.EstablishCommunication(), 1);
        deck->frames.clear();
        machctl::sim::ClearCallLog();
    }
    void TearDown() override {
        machine.ReleaseHardware();
        deck.reset();
        SimTest::TearDown();
    }
    SonyProbe machine;
    std::unique_ptr<machctl_test::ScriptedDeck> deck;
};

#endif
