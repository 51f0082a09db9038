// vetra's parallel lanes: processes forked as a run starts, each taking
// configurations over a socket and running each exactly as a serial run
// would (time limit included), answering with how it went. The lanes know
// nothing of output order; the scheduler puts their answers in order.
#ifndef VETRA_LANES_H
#define VETRA_LANES_H

#include <stdint.h>
#include <stdio.h>

#include "vetra/vetra_execute.h"

typedef struct VetraLanes_ VetraLanes;

// A configuration that a lane finished, or that its lane took down with it.
typedef struct {
  uint64_t ticket;
  VetraExecuted executed;  // executed.capture is null when the capture was empty
  bool captured;           // a capture was made (it may have been empty)
  FILE* out;               // what the child wrote to standard output; null for nothing
  char* job_end;           // how the lane ended when it died holding this; or null
} VetraLaneDone;

enum { VETRA_LANE_DEPTH = 4 };  // configurations a lane holds at once

// Starts count lanes for configurations run as how says; null when not one
// could start (the run then stays serial). Standard output and error are
// flushed first.
VetraLanes* vetra_lanes_start(const VetraExecution* how, uint32_t count);
// A lane that can take one more configuration: -1 while every lane is full
// or runs a configuration that has taken long (one queued behind it could
// wait while another lane goes idle),
// -2 when no lane is left.
int vetra_lanes_pick(const VetraLanes* lanes);
// Hands a configuration to the lane; false (errno set) when it cannot.
bool vetra_lanes_send(VetraLanes* lanes, int lane, uint64_t ticket, const VetraTest* test,
                      const VetraParameter* params);
// Waits until some lane answers (or dies) and returns what ended, count
// entries that the caller now owns (their files and texts); none when no
// lane holds anything. Interruption ends the run here.
VetraLaneDone* vetra_lanes_collect(VetraLanes* lanes, size_t* count);
uint32_t vetra_lanes_count(const VetraLanes* lanes);
// Ends the lanes (all must be idle) and frees them.
void vetra_lanes_stop(VetraLanes* lanes);

#endif
