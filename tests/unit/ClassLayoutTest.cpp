// The field layout of the exported classes, which a host compiled against the headers shares
// with the DLL. Everywhere the fields lie in their documented order, a derived class's after
// its base's. On Windows every long, enumeration and capability word is 32 bits, and every
// handle and pointer as wide as the build's pointers: 32 bits in the 32-bit build, the data
// model the classes were designed for, 64 in the 64-bit one. There each field sits at the next
// offset its alignment allows and each class is as large as its fields add up to, padding
// included. A derived class's fields start where its base's fields end: GCC lays them into
// the base's tail padding, as every Itanium-ABI compiler does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "capture/CaptureList.h"
#include "capture/CaptureRunner.h"
#include "machine/Machine.h"
#include "machine/MachineCaps.h"
#include "machine/SerialMachineAvailability.h"
#include "monitor/DeckEvents.h"
#include "monitor/DeckMonitor.h"
#include "monitor/TimeCodeContinuity.h"
#include "serial/RS422Port.h"
#include "serial/SerialPort.h"
#include "serial_machine/DVcrGenericMachine.h"
#include "serial_machine/SerialMachine.h"
#include "sony/SonyDeck.h"
#include "sony/SonyMachine.h"
#include "sony/SonyStatus.h"
#include "timecode/TimeCode.h"

namespace {

#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif
constexpr std::size_t kWord = 4;                 // a long, enumeration or capability word
constexpr std::size_t kPointer = sizeof(void*);  // a handle or pointer

// A field as compiled, and the width and alignment its class's design gives it on Windows (a
// double aligns to 8 there, an array as its element, an embedded class as its widest member).
struct Field {
    const char* name;
    std::size_t offset;
    std::size_t size;
    std::size_t designedWidth;
    std::size_t designedAlignment;
};

struct ClassLayout {
    const char* name;
    std::size_t size;
    const ClassLayout* base;  // null for a class without a base
    bool hasVirtualTable;     // a class without a base that has virtual functions
    std::vector<Field> fields;
};

// offsetof on a class with virtual functions is conditionally supported; GCC and Clang give
// the plain offset for classes without virtual bases. The probes derive from the classes only
// to reach their protected fields; they add nothing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#define LAYOUT_FIELD(probe, member, width, alignment)                             \
    Field {                                                                       \
#member, offsetof(probe, member), sizeof(probe::member), width, alignment \
    }

}  // namespace

// CSonyDeck's fields are private: the class names this probe, in the global namespace, its
// friend, and the probe reads them on the class itself.
struct SonyDeckLayoutProbe {
    static std::vector<Field> Fields() {
        return {
            LAYOUT_FIELD(CSonyDeck, m_DeviceType, 2, 1),
            LAYOUT_FIELD(CSonyDeck, m_HasDeviceType, 1, 1),
            LAYOUT_FIELD(CSonyDeck, m_HostFrameRate, kWord, kWord),
            LAYOUT_FIELD(CSonyDeck, m_LastNakBits, 1, 1),
            LAYOUT_FIELD(CSonyDeck, m_StatusLength, kWord, kWord),
            LAYOUT_FIELD(CSonyDeck, m_TimeSource, kWord, kWord),
            LAYOUT_FIELD(CSonyDeck, m_LastTimeKind, 1, 1),
            LAYOUT_FIELD(CSonyDeck, m_LastTimeColourFrame, 1, 1),
            LAYOUT_FIELD(CSonyDeck, m_LastTimeData, kWord, kWord),
            LAYOUT_FIELD(CSonyDeck, m_PromptReplies, 1, 1),
            LAYOUT_FIELD(CSonyDeck, m_LastExchangeResult, kWord, kWord),
            LAYOUT_FIELD(CSonyDeck, m_HasGoodReply, 1, 1),
            LAYOUT_FIELD(CSonyDeck, m_LastGoodReplyTick, kWord, kWord),
            LAYOUT_FIELD(CSonyDeck, m_ReplyAllowance, kWord, kWord),
            LAYOUT_FIELD(CSonyDeck, m_PortIsNetwork, 1, 1),
            LAYOUT_FIELD(CSonyDeck, m_RawRestByDeadline, 1, 1),
            LAYOUT_FIELD(CSonyDeck, m_RawRestDeadline, kWord, kWord),
        };
    }
};

// The monitor's classes keep their fields private in the same way.
struct DeckMonitorLayoutProbe {
    static std::vector<Field> Fields() {
        return {LAYOUT_FIELD(CDeckMonitor, m_State, kPointer, kPointer)};
    }
};

// So do the capture runner's.
struct CaptureRunnerLayoutProbe {
    static std::vector<Field> Fields() {
        return {LAYOUT_FIELD(CCaptureRunner, m_State, kPointer, kPointer)};
    }
};

struct DeckEventQueueLayoutProbe {
    static std::vector<Field> Fields() {
        return {
            LAYOUT_FIELD(CDeckEventQueue, m_Lock, kPointer, kPointer),
            LAYOUT_FIELD(CDeckEventQueue, m_Events, kPointer, kPointer),
            LAYOUT_FIELD(CDeckEventQueue, m_Capacity, kPointer, kPointer),
            LAYOUT_FIELD(CDeckEventQueue, m_First, kPointer, kPointer),
            LAYOUT_FIELD(CDeckEventQueue, m_Count, kPointer, kPointer),
            LAYOUT_FIELD(CDeckEventQueue, m_Dropped, kWord, kWord),
        };
    }
};

struct TimeCodeContinuityLayoutProbe {
    static std::vector<Field> Fields() {
        return {
            LAYOUT_FIELD(CTimeCodeContinuity, m_LastLabel, kWord, kWord),
            LAYOUT_FIELD(CTimeCodeContinuity, m_HasLast, 1, 1),
        };
    }
};

// The capture list keeps its state behind one pointer, as the monitor does.
struct CaptureListLayoutProbe {
    static std::vector<Field> Fields() {
        return {LAYOUT_FIELD(CCaptureList, m_State, kPointer, kPointer)};
    }
};

namespace {

struct MachineProbe : CMachine {
    static std::vector<Field> Fields() {
        return {
            LAYOUT_FIELD(MachineProbe, m_DeviceState, kWord, kWord),
            LAYOUT_FIELD(MachineProbe, m_ShuttleSpeed, 8, 8),
            LAYOUT_FIELD(MachineProbe, m_CommunicationEstablished, 1, 1),
            LAYOUT_FIELD(MachineProbe, m_RemoteMode, 1, 1),
            LAYOUT_FIELD(MachineProbe, m_StandByMode, 1, 1),
            LAYOUT_FIELD(MachineProbe, m_CurrentTimeCodeFormat, kWord, kWord),
            // The vector's begin, end and capacity pointers.
            LAYOUT_FIELD(MachineProbe, m_AvailableMachines, 3 * kPointer, kPointer),
            // Its virtual table pointer and capability word, padded to the pointer's alignment.
            LAYOUT_FIELD(MachineProbe, m_MachineCaps, 2 * kPointer, kPointer),
        };
    }
};

struct MachineCapsProbe : CMachineCaps {
    static std::vector<Field> Fields() {
        return {LAYOUT_FIELD(MachineCapsProbe, m_Caps, kWord, kWord)};
    }
};

struct AvailabilityProbe : CSerialMachineAvailability {
    static std::vector<Field> Fields() {
        return {
            LAYOUT_FIELD(AvailabilityProbe, m_NameOfDevice, 32 * 2, 2),
            LAYOUT_FIELD(AvailabilityProbe, m_SerialPortIndex, kWord, kWord),
            LAYOUT_FIELD(AvailabilityProbe, m_SerialMachineType, kWord, kWord),
        };
    }
};

struct SerialPortProbe : CSerialPort {
    static std::vector<Field> Fields() {
        return {
            LAYOUT_FIELD(SerialPortProbe, m_PortIndex, kWord, kWord),
            LAYOUT_FIELD(SerialPortProbe, m_InputQueueSize, kWord, kWord),
            LAYOUT_FIELD(SerialPortProbe, m_OutputQueueSize, kWord, kWord),
            LAYOUT_FIELD(SerialPortProbe, m_PortOpen, 1, 1),
            LAYOUT_FIELD(SerialPortProbe, m_DataBits, kWord, kWord),
            LAYOUT_FIELD(SerialPortProbe, m_StopBits, kWord, kWord),
            LAYOUT_FIELD(SerialPortProbe, m_Parity, kWord, kWord),
            LAYOUT_FIELD(SerialPortProbe, m_Speed, kWord, kWord),
        };
    }
};

struct RS422PortProbe : CRS422Port {
    static std::vector<Field> Fields() {
        return {LAYOUT_FIELD(RS422PortProbe, m_PortHandle, kPointer, kPointer)};
    }
};

struct SerialMachineProbe : CSerialMachine {
    static std::vector<Field> Fields() {
        return {
            LAYOUT_FIELD(SerialMachineProbe, m_NameOfDevice, 32 * 2, 2),
            LAYOUT_FIELD(SerialMachineProbe, m_SerialPort, kPointer, kPointer),
            LAYOUT_FIELD(SerialMachineProbe, m_SerialPortIndex, kWord, kWord),
            LAYOUT_FIELD(SerialMachineProbe, m_SerialMachineType, kWord, kWord),
        };
    }
};

struct SonyMachineProbe : CSonyMachine {
    static std::vector<Field> Fields() {
        return {
            LAYOUT_FIELD(SonyMachineProbe, m_Mutex, kPointer, kPointer),
            LAYOUT_FIELD(SonyMachineProbe, m_ReplyBuffer, 18, 1),
            LAYOUT_FIELD(SonyMachineProbe, m_CommandBuffer, 7, 1),
            LAYOUT_FIELD(SonyMachineProbe, m_SonyStatus, 16, 1),
        };
    }
};

struct SonyStatusProbe : CSonyStatus {
    static std::vector<Field> Fields() { return {LAYOUT_FIELD(SonyStatusProbe, m_Data, 16, 1)}; }
};

struct TimeCodeProbe : CTimeCode {
    static std::vector<Field> Fields() {
        return {
            LAYOUT_FIELD(TimeCodeProbe, m_EncodedTimeCodeHMSF, kWord, kWord),
            LAYOUT_FIELD(TimeCodeProbe, m_TimeCodeFormat, kWord, kWord),
        };
    }
};

struct TimeStructProbe : PB_TIME_STRUCT {
    static std::vector<Field> Fields() {
        return {LAYOUT_FIELD(TimeStructProbe, m_TimeWord, kWord, kWord)};
    }
};

#undef LAYOUT_FIELD
#pragma GCC diagnostic pop

const std::vector<ClassLayout>& ExportedClasses() {
    // Bases come before the classes derived from them; the pointers are set below.
    static std::vector<ClassLayout> classes = [] {
        std::vector<ClassLayout> list = {
            {"CMachine", sizeof(CMachine), nullptr, true, MachineProbe::Fields()},
            {"CSerialMachine", sizeof(CSerialMachine), nullptr, false,
             SerialMachineProbe::Fields()},
            {"CDVcrGenericMachine", sizeof(CDVcrGenericMachine), nullptr, false, {}},
            {"CSonyMachine", sizeof(CSonyMachine), nullptr, false, SonyMachineProbe::Fields()},
            {"CSonyDeck", sizeof(CSonyDeck), nullptr, false, SonyDeckLayoutProbe::Fields()},
            {"CMachineCaps", sizeof(CMachineCaps), nullptr, true, MachineCapsProbe::Fields()},
            {"CSerialMachineAvailability", sizeof(CSerialMachineAvailability), nullptr, true,
             AvailabilityProbe::Fields()},
            {"CSerialPort", sizeof(CSerialPort), nullptr, true, SerialPortProbe::Fields()},
            {"CRS422Port", sizeof(CRS422Port), nullptr, false, RS422PortProbe::Fields()},
            {"CSonyStatus", sizeof(CSonyStatus), nullptr, false, SonyStatusProbe::Fields()},
            {"CTimeCode", sizeof(CTimeCode), nullptr, true, TimeCodeProbe::Fields()},
            {"PB_TIME_STRUCT", sizeof(PB_TIME_STRUCT), nullptr, false, TimeStructProbe::Fields()},
            {"CDeckMonitor", sizeof(CDeckMonitor), nullptr, false,
             DeckMonitorLayoutProbe::Fields()},
            {"CDeckMonitorListener", sizeof(CDeckMonitorListener), nullptr, true, {}},
            {"CDeckEventQueue", sizeof(CDeckEventQueue), nullptr, false,
             DeckEventQueueLayoutProbe::Fields()},
            {"CTimeCodeContinuity", sizeof(CTimeCodeContinuity), nullptr, false,
             TimeCodeContinuityLayoutProbe::Fields()},
            {"CCaptureList", sizeof(CCaptureList), nullptr, false,
             CaptureListLayoutProbe::Fields()},
            {"CCaptureRunner", sizeof(CCaptureRunner), nullptr, false,
             CaptureRunnerLayoutProbe::Fields()},
            {"CCaptureListener", sizeof(CCaptureListener), nullptr, true, {}},
        };
        list[1].base = &list[0];    // CSerialMachine : CMachine
        list[2].base = &list[1];    // CDVcrGenericMachine : CSerialMachine
        list[3].base = &list[1];    // CSonyMachine : CSerialMachine
        list[4].base = &list[3];    // CSonyDeck : CSonyMachine
        list[8].base = &list[7];    // CRS422Port : CSerialPort
        list[14].base = &list[13];  // CDeckEventQueue : CDeckMonitorListener
        return list;
    }();
    return classes;
}

std::size_t RoundUp(std::size_t value, std::size_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// The end of the last field of the class or, without fields of its own, of its base.
std::size_t CompiledFieldsEnd(const ClassLayout& layout) {
    if (!layout.fields.empty()) {
        return layout.fields.back().offset + layout.fields.back().size;
    }
    if (layout.base != nullptr) {
        return CompiledFieldsEnd(*layout.base);
    }
    return layout.hasVirtualTable ? sizeof(void*) : 0;
}

// The layout the design gives the class on Windows: each field at the next offset its
// alignment allows after the base's fields (or the virtual table pointer).
struct DesignedLayout {
    std::vector<std::size_t> offsets;
    std::size_t fieldsEnd = 0;
    std::size_t alignment = 1;
    std::size_t size = 0;
};

DesignedLayout Designed(const ClassLayout& layout) {
    DesignedLayout designed;
    if (layout.base != nullptr) {
        DesignedLayout base = Designed(*layout.base);
        designed.fieldsEnd = base.fieldsEnd;
        designed.alignment = base.alignment;
    } else if (layout.hasVirtualTable) {
        designed.fieldsEnd = designed.alignment = kPointer;
    }
    for (const Field& field : layout.fields) {
        std::size_t offset = RoundUp(designed.fieldsEnd, field.designedAlignment);
        designed.offsets.push_back(offset);
        designed.fieldsEnd = offset + field.designedWidth;
        designed.alignment = std::max(designed.alignment, field.designedAlignment);
    }
    designed.size = RoundUp(designed.fieldsEnd, designed.alignment);
    return designed;
}

TEST(ClassLayout, FieldsLieInTheirDocumentedOrder) {
    for (const ClassLayout& layout : ExportedClasses()) {
        SCOPED_TRACE(layout.name);
        std::size_t end = layout.base != nullptr ? CompiledFieldsEnd(*layout.base)
                                                 : (layout.hasVirtualTable ? sizeof(void*) : 0);
        for (const Field& field : layout.fields) {
            SCOPED_TRACE(field.name);
            EXPECT_GE(field.offset, end);
            end = field.offset + field.size;
        }
        EXPECT_LE(end, layout.size);
        std::printf("%-28s %3zu bytes\n", layout.name, layout.size);
    }
}

TEST(ClassLayout, OnWindowsFieldsHaveTheirDesignedWidthsAndOffsets) {
    if (!kWindows) {
        GTEST_SKIP() << "the designed widths hold on Windows; here only the order does";
    }
    for (const ClassLayout& layout : ExportedClasses()) {
        SCOPED_TRACE(layout.name);
        DesignedLayout designed = Designed(layout);
        for (std::size_t i = 0; i < layout.fields.size(); ++i) {
            const Field& field = layout.fields[i];
            SCOPED_TRACE(field.name);
            EXPECT_EQ(field.size, field.designedWidth);
            EXPECT_EQ(field.offset, designed.offsets[i]);
        }
        EXPECT_EQ(layout.size, designed.size);
    }
}

}  // namespace
