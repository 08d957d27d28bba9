// What a deck on a network line does when its device server is restarted mid-session: the POSIX
// suite and the DLL's suite under Wine run the same case, each restarting its server its own way.
#ifndef MACHCTL_TESTS_NETWORKCASES_H
#define MACHCTL_TESTS_NETWORKCASES_H

#include <gtest/gtest.h>

#include <functional>

#include "sony/SonyDeck.h"
#include "timecode/TimeCode.h"

namespace machctl_test {

// A deck that answered over the line; restart stops the server and starts it again (false when
// it did not come back). The connection is then gone: the next exchange fails, and re-acquiring
// the hardware connects again.
inline void ExpectARestartedServerFailsTheNextExchangeUntilReacquired(
    CSonyDeck& deck, const std::function<bool()>& restart) {
    ASSERT_EQ(deck.EstablishCommunication(), 1);
    CTimeCode value;
    ASSERT_EQ(deck.GetTimeCode(value), 0);
    ASSERT_TRUE(restart());
    EXPECT_NE(deck.GetTimeCode(value), 0);
    deck.ReleaseHardware();
    ASSERT_EQ(deck.ReAcquireHardware(), 1);
    EXPECT_EQ(deck.GetTimeCode(value), 0);
}

}  // namespace machctl_test

#endif
