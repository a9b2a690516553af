// A delivery thread: plays the locked transponder's stream in real time and hands each
// filter its packets.
#pragma once

namespace ksim {

class Sim;

// The body of delivery thread `lane` of `lanes`; returns once the card is stopped.
void run_lane(Sim& sim, int lane, int lanes);

}  // namespace ksim
