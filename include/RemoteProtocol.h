#pragma once
// The faces the remote manager and a network protocol plug-in exchange
// ("CID_Protocol_" + protocol, created with "IID_RemoteProtocol").
#include <cstdint>
#include <utility>
#include <vector>
#include "BaseFace.h"
#include "BaseString.h"
#include "Binary.h"
#include "FacePtr.h"
#include "RemoteManager.h"

// {protocol, host, port, options} of a binding.
using BindingRecord = RemoteBinding;

struct RemoteConnection : BaseFace {
  FACE_ID(BaseFace, "IID_RemoteConnection");
  virtual Binary Read() = 0;                         // slot 3
  virtual void Write(const Binary& message) = 0;     // slot 4
  virtual void GetInfo(BindingRecord& binding) = 0;  // slot 5
};

// What the remote manager needs of a connection besides its messages: a
// wait on the peer between messages, a bound on a peer that stops in the
// middle of one, an end from another thread, and what it tells of the
// connection's idle time. Optional: a connection
// without it is read as soon as the turn is the peer's.
struct RemoteConnectionWatch : BaseFace {
  FACE_ID(BaseFace, "IID_RemoteConnectionWatch");
  // A descriptor that polls readable when the peer sends or closes; valid
  // for the connection's life, -1 when it has none.
  virtual int PeerFd() = 0;  // slot 3
  // A read or write that waits ms for its next bytes fails (0: no bound).
  // The connecting side has its binding's time-out instead.
  virtual void SetStallBound(uint32_t ms) = 0;  // slot 4
  // Ends the connection at once, from any thread: waits on the peer and
  // reads and writes under way return.
  virtual void Abort() = 0;  // slot 5
  // An accepted connection carries no call either way, and has carried none
  // that counts since sinceMs (steady clock, milliseconds); the next message
  // read ends that. A full server may end the connection idle longest.
  virtual void SetIdleSince(uint64_t sinceMs) = 0;  // slot 6
  // The server of an accepted connection judges its callers by their
  // proofs: one that has proved no account withinMs after its accept is
  // closed. None is closed so unless told.
  virtual void ExpectProof(uint32_t withinMs) { (void)withinMs; }  // slot 7
  // The caller proved account (or holds a session that did): a full server
  // never takes the connection for a newcomer, and takes an account's
  // connections only beyond its fair share.
  virtual void Proved(const BaseString& account) { (void)account; }  // slot 8
};

struct RemoteConnectionFactory : BaseFace {
  FACE_ID(BaseFace, "IID_RemoteConnectionFactory");
  virtual FacePtr<RemoteConnection> Create() = 0;  // slot 3
};

struct Task : BaseFace {
  FACE_ID(BaseFace, "IID_Task");
  virtual void Init() = 0;  // slot 3
  virtual void Run() = 0;   // slot 4
};

// Runs tasks (Init, then Run) on threads of its own; never synchronously.
struct TaskRunner : BaseFace {
  FACE_ID(BaseFace, "IID_TaskRunner");
  virtual void RunTask(const FacePtr<Task>& task) = 0;  // slot 3
};

// Receives the connections that passed their handshakes.
struct RemoteConnectionSink : BaseFace {
  FACE_ID(BaseFace, "IID_RemoteConnectionSink");
  virtual void AddConnection(const FacePtr<RemoteConnection>& connection) = 0;  // slot 3
};

struct RemoteProtocol : BaseFace {
  FACE_ID(BaseFace, "IID_RemoteProtocol");
  virtual FacePtr<RemoteConnectionFactory> CreateConnectionFactory(BindingRecord& binding) = 0;
  virtual void RegisterPort(const BaseString& port, const BaseString& name) = 0;
  virtual void UnregisterPort(const BaseString& port) = 0;
  // Fills ports (when given) with (port, name) pairs; answers their number.
  virtual uint32_t GetPorts(std::vector<std::pair<BaseString, BaseString>>* ports) = 0;
  virtual void StartListening(const FacePtr<TaskRunner>& runner,
                              const FacePtr<RemoteConnectionSink>& sink) = 0;
  virtual void StopListening() = 0;
};
