// The 9-pin command blocks the Sony machines send and the replies they expect, each with its
// bytes as they go on the line (checksum last). Internal.
//
// A block is CMD-1 (the group in the high nibble, the count of data bytes in the low), CMD-2,
// the data, and the checksum (SonyChecksum). The machine classes build every frame from these
// names; the arithmetic on blocks (checksum, length, NAK, speed law, video system) is
// SonyBlock's.
#ifndef MACHCTL_SONY_SONYCOMMANDS_H
#define MACHCTL_SONY_SONYCOMMANDS_H

namespace machctl {
namespace sony {

// ---- CMD-1 of the commands sent ------------------------------------------------------------
const unsigned char kSystemControl = 0x00;     // 00 cc
const unsigned char kTransportControl = 0x20;  // 20 cc
const unsigned char kVariableSpeed = 0x21;     // 21 cc N: transport control, one data byte
const unsigned char kCueUpGroup = 0x24;        // 24 31 F S M H: four data bytes
const unsigned char kPresetSelect = 0x40;      // 40 cc
const unsigned char kSense = 0x61;             // 61 cc D: a sense request, one data byte

// ---- System control, 00 cc --------------------------------------------------------------
const unsigned char kLocalDisable = 0x0C;       // 00 0C 0C
const unsigned char kDeviceTypeRequest = 0x11;  // 00 11 11, answered 12 11 D1 D2
const unsigned char kLocalEnable = 0x1D;        // 00 1D 1D

// ---- Transport control, 20 cc, each acknowledged 10 01 ---------------------------------
const unsigned char kStop = 0x00;              // 20 00 20
const unsigned char kPlay = 0x01;              // 20 01 21
const unsigned char kRecord = 0x02;            // 20 02 22
const unsigned char kStandbyOff = 0x04;        // 20 04 24: releases the tape
const unsigned char kStandbyOn = 0x05;         // 20 05 25
const unsigned char kEject = 0x0F;             // 20 0F 2F
const unsigned char kFastForward = 0x10;       // 20 10 30
const unsigned char kFrameStepForward = 0x14;  // 20 14 34
const unsigned char kRewind = 0x20;            // 20 20 40
const unsigned char kFrameStepReverse = 0x24;  // 20 24 44
const unsigned char kPreroll = 0x30;           // 20 30 50
const unsigned char kPreview = 0x40;           // 20 40 60
const unsigned char kReview = 0x41;            // 20 41 61
const unsigned char kAutoEdit = 0x42;          // 20 42 62
const unsigned char kEditOff = 0x64;           // 20 64 84
const unsigned char kEditOn = 0x65;            // 20 65 85

// ---- Variable speed, 21 cc N (N the speed data byte of the speed law) ------------------
const unsigned char kJogForward = 0x11;      // 21 11 N; N = 0 is the still picture, 21 11 00 32
const unsigned char kVarForward = 0x12;      // 21 12 N
const unsigned char kShuttleForward = 0x13;  // 21 13 N
const unsigned char kJogReverse = 0x21;      // 21 21 N
const unsigned char kVarReverse = 0x22;      // 21 22 N
const unsigned char kShuttleReverse = 0x23;  // 21 23 N

// ---- Cue up with data, 24 31 F S M H (the target in BCD) -------------------------------
const unsigned char kCueUpWithData = 0x31;

// ---- Preset select, 40 cc --------------------------------------------------------------
const unsigned char kInEntry = 0x10;   // 40 10 50
const unsigned char kOutEntry = 0x11;  // 40 11 51

// ---- Sense requests, 61 cc D -----------------------------------------------------------
// 61 0C D, D the time source (ESonyTimeSource): 61 0C 03 70 asks for LTC or VITC, whichever
// the machine has.
const unsigned char kCurrentTimeSense = 0x0C;
const unsigned char kStatusSense = 0x20;  // 61 20 0N: N status bytes from byte 0
const int kLongestStatus = 15;            // 61 20 0F 90, the whole status record

// ---- Replies ---------------------------------------------------------------------------
const unsigned char kAck[] = {0x10, 0x01};  // 10 01 11
const long kAckLength = 3;
const unsigned char kDeviceTypeReturn[] = {0x12, 0x11};  // 12 11 D1 D2 C
const long kDeviceTypeLength = 5;
const unsigned char kStatusReturnGroup = 0x70;  // 7N 20 data...: the group, N the count
const unsigned char kGroupMask = 0xF0;
const unsigned char kStatusReturn = 0x20;
const long kStatusFraming = 3;  // 7N 20 before the status bytes, the checksum after them
const long kStatusReplyLength = kLongestStatus + kStatusFraming;  // 7F 20 ... C
const unsigned char kTimeDataReturn = 0x74;  // 74 kk F S M H C, kk the time kind
const long kTimeReplyLength = 7;
const unsigned char kColourFrameFlag = 0x80;  // bits of F, the frames byte of time data
const unsigned char kDropFrameFlag = 0x40;
const long kNakReplyLength = 4;  // 11 12 E C
const long kHeaderLength = 2;    // CMD-1, CMD-2
const long kLongestBlock = 18;   // CMD-1, CMD-2, 15 data bytes, checksum

// ---- Attempts --------------------------------------------------------------------------
// A command is sent up to three times when refused or unanswered; a time sense, whose reply
// a moving tape can garble, twenty.
const int kCommandAttempts = 3;
const int kTimeSenseAttempts = 20;

}  // namespace sony
}  // namespace machctl

#endif
