// The protocol's speed law: tape speed = 10^(N/32 - 2) x play speed for the data byte N.
// Internal: shared by the Sony machines' variable-speed commands.
#ifndef MACHCTL_SONY_SPEEDLAW_H
#define MACHCTL_SONY_SPEEDLAW_H

namespace machctl {

// The data byte of a speed magnitude (multiples of play speed), 0 to 255.
unsigned char SpeedData(double magnitude);

}  // namespace machctl

#endif
