#pragma once
// The context's end of the debugger link: an external debugger finds it on this machine, connects
// and watches and steps the context's scenes. One client at a time; stopped until started.
#include <tavik/coordinate_space.h>

#include <cstdint>

namespace tavik {

// The link has no authentication: whoever can reach the port reads every log line and scene the
// server sends, and can pause, step and restore the scenes. It therefore listens on loopback,
// where only programs of this machine reach it, unless told otherwise; see docs/debugger-protocol.md.
class DebugServer {
public:
    // Serves over TCP at `port`, or the next free of the 15 after it (0 picks any), on the dotted
    // IPv4 `bindAddress`, and answers discovery on UDP port 7330. Loopback by default: a wider
    // address ("0.0.0.0" for every interface) exposes the logs, the scenes and their control to
    // every host that reaches it. While started, every log line of the library is also sent to
    // the client. False when no port could be bound or the address is not a dotted IPv4 address:
    // the server stays stopped. On a server already started over TCP nothing changes (the port
    // and the address stay) and the answer is true.
    virtual bool Start(uint16_t port, const char* bindAddress = "127.0.0.1") = 0;
    // Ends serving and puts back the log callback that was installed before Start (one installed
    // while serving stays); nothing when stopped.
    virtual void Stop() = 0;
    virtual bool IsStarted() const = 0;
    virtual bool HasClient() const = 0;
    // The bound TCP port; 0 when stopped or serving in process.
    virtual uint16_t GetPort() const = 0;
    // The convention of the positions, rotations and meshes sent; only while stopped. Axes that
    // name none of the 48 CoordinateSpaceAxes items, a unitsPerMeter that is not finite and
    // positive, or a call while started are refused with one warning, the space unchanged.
    virtual void SetCoordinateSpace(const CoordinateSpace& space) = 0;

    virtual ~DebugServer() = default;
};

}  // namespace tavik
