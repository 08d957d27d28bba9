/** @file */
/// @class CSonyStatus
/// CSonyStatus: the 16 status data bytes of a Sony 9-pin machine, with a getter for each bit.
///
/// Each getter returns its byte ANDed with the bit's mask: 0 when clear, the mask itself (1, 2,
/// 4 ... 128) when set, so callers test against 0. The bit names are listed in
/// SonyStatusBits.inc; bits without a name of their own are IsData{N}Bit{M}Set.
///
/// The getters, one line each: name, byte, bit.
/// @include sony/SonyStatusBits.inc
#ifndef MACHCTL_SONY_SONYSTATUS_H
#define MACHCTL_SONY_SONYSTATUS_H

#include "machine/Export.h"

class MACHCTL_API CSonyStatus {
  public:
    CSonyStatus();
    /// Copies the 16 bytes.
    CSonyStatus& operator=(const CSonyStatus& other);
    /// Clears the 16 bytes.
    void ResetStatus();

    /// SetData{N} stores byte N (one upper-case hexadecimal digit).
    ///@{
    void SetData0(unsigned char value);
    void SetData1(unsigned char value);
    void SetData2(unsigned char value);
    void SetData3(unsigned char value);
    void SetData4(unsigned char value);
    void SetData5(unsigned char value);
    void SetData6(unsigned char value);
    void SetData7(unsigned char value);
    void SetData8(unsigned char value);
    void SetData9(unsigned char value);
    void SetDataA(unsigned char value);
    void SetDataB(unsigned char value);
    void SetDataC(unsigned char value);
    void SetDataD(unsigned char value);
    void SetDataE(unsigned char value);
    void SetDataF(unsigned char value);
    ///@}

#define MACHCTL_SONY_STATUS_BIT(name, byte, bit) unsigned char name();
#include "sony/SonyStatusBits.inc"
#undef MACHCTL_SONY_STATUS_BIT

    unsigned char m_Data[16];  ///< status data bytes 0 to F
};

#endif
