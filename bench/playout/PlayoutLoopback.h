// bench_playout --loopback: a board input played back out to an output of the same board in real
// time, through a graph, and what it costs (PlayoutLoopback.cpp).
#pragma once

// Runs the loopback for `seconds` in `format` ("1080i50" or "2160p50") and prints its figures;
// the process's exit code. With `inputPpm` (a number, or null), the input is on a board of its own
// whose clock runs that far apart from the output's, and the slips and the latency are reported.
int playoutLoopback(int argc, char** argv, int seconds, const char* format, const char* inputPpm);
