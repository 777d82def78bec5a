#pragma once

// The one bound on every wait of the tests: for a signal, a socket, a peer process or a
// condition polled on the event loop. A wait that succeeds returns as soon as its
// condition holds, so the bound costs time only when a test fails; it is as long as the
// slowest network wait needed under the sanitizers, where the whole stack runs several
// times slower.
namespace TestWait {
constexpr int Timeout = 20000;

/// A whole snapshot of both databases streamed through the simulator, or hundreds of pages
/// in a row, which take several ordinary waits in a sanitizer build.
constexpr int Transfer = 3 * Timeout;
}
