// Device-change reports: checked here, then carried to every process of the
// session as a notice; the window system delivers them to the windows that
// asked. Device nodes are also kept in a table in shared memory, so that any
// process of the session can ask for a node's id and status.
#include "plat/devnotify.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "plat/ascii.h"
#include "plat/error.h"
#include "plat/named.h"
#include "plat/sessioncast.h"

namespace plat {

static_assert(sizeof(GUID) == 16, "Windows layout");

bool ReportDeviceInterfaceChange(uint32_t event, const GUID& interfaceClass, const std::string& devicePath) {
  if ((event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) || devicePath.empty() ||
      devicePath.size() > kMaxDevicePath || devicePath.find('\0') != std::string::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  SessionNotice n;
  n.kind = kNoticeDeviceInterface;
  n.code = event;
  std::memcpy(n.id, &interfaceClass, sizeof n.id);
  n.text = devicePath;
  return PublishSessionNotice(n);
}

namespace {

constexpr uint32_t kTableMagic = 0x444E4D46;  // "FMND"
constexpr uint32_t kWorkingStatus = DN_DRIVER_LOADED | DN_STARTED;

struct NodeSlot {
  uint32_t node;  // 0: free
  uint32_t problem;
  char id[kMaxDeviceId + 1];
};
struct NodeTable {
  uint32_t magic;
  uint32_t next;  // the next handle to give
  NodeSlot slots[kMaxDeviceNodes];
};

// The session's table: every process writes and reads it, so what it holds
// is checked on every read.
struct Nodes {
  std::unique_ptr<FileMapping> map;
  std::unique_ptr<NamedMutex> lock;
  NodeTable* table = nullptr;
};

// The table, made on first use and kept for the life of the process; null
// with last error set when it cannot be reached.
Nodes* OpenNodes() {
  static std::mutex once;
  static Nodes* nodes = nullptr;
  std::lock_guard<std::mutex> g(once);
  if (nodes) return nodes;
  auto n = std::make_unique<Nodes>();
  n->lock = NamedMutex::Create("platform-device-nodes-lock");
  if (!n->lock) return nullptr;
  // Backed by a file, so that the nodes stay present when the process that
  // reported them ends, as the devices themselves do.
  n->map = FileMapping::Create("platform-device-nodes", sizeof(NodeTable),
                               NamedObjectDirectory() + "/device-nodes.table");
  if (!n->map) return nullptr;
  if (n->map->Size() < sizeof(NodeTable)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  n->table = static_cast<NodeTable*>(n->map->Data());
  nodes = n.release();
  return nodes;
}

// Runs f on the table with the session's lock held; false (last error set)
// when the table cannot be reached or is not ours.
template <typename F>
bool WithTable(F f) {
  Nodes* n = OpenNodes();
  if (!n) return false;
  uint32_t w = n->lock->Acquire();
  if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED_0) return false;
  NodeTable* t = n->table;
  bool ok = true;
  if (t->magic == 0) {
    t->magic = kTableMagic;
    t->next = 1;
  }
  if (t->magic != kTableMagic) {
    SetLastError(ERROR_INVALID_DATA);
    ok = false;
  } else {
    ok = f(t);
  }
  n->lock->Release();
  return ok;
}

// A slot's id when it is sound (NUL-ended, printable), else null.
const char* SlotId(const NodeSlot& s) {
  if (std::memchr(s.id, 0, sizeof s.id) == nullptr) return nullptr;
  for (const char* c = s.id; *c; ++c) {
    if (*c <= ' ' || *c > '~') return nullptr;
  }
  return s.id;
}

bool ValidId(const std::string& id) {
  if (id.empty() || id.size() > kMaxDeviceId) return false;
  for (char c : id) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

NodeSlot* FindNode(NodeTable* t, DEVINST node) {
  for (NodeSlot& s : t->slots) {
    if (s.node == node) return &s;
  }
  return nullptr;
}

}  // namespace

bool ReportDeviceNodeChange(uint32_t event, const std::string& deviceId, uint32_t problem, DEVINST* node) {
  if ((event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) || !ValidId(deviceId)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Device instance ids are compared without regard to case.
  std::string key = AsciiUpper(deviceId);
  DEVINST handle = 0;
  bool ok = WithTable([&](NodeTable* t) {
    NodeSlot* found = nullptr;
    NodeSlot* free = nullptr;
    for (NodeSlot& s : t->slots) {
      const char* id = s.node ? SlotId(s) : nullptr;
      if (id && AsciiUpper(id) == key) found = &s;
      if (!id && !free) free = &s;  // free, or unreadable and so lost
    }
    if (event == DBT_DEVICEREMOVECOMPLETE) {
      if (!found) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
      }
      handle = found->node;
      std::memset(found, 0, sizeof *found);
      return true;
    }
    if (!found) {
      if (!free) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
      }
      // Handles are not used again soon, so that a stale one finds nothing.
      do {
        handle = t->next++;
      } while (handle == 0 || FindNode(t, handle));
      found = free;
      std::memset(found, 0, sizeof *found);
      found->node = handle;
      std::memcpy(found->id, deviceId.data(), deviceId.size());
    }
    handle = found->node;
    found->problem = problem;
    return true;
  });
  if (!ok) return false;
  if (node) *node = handle;
  SessionNotice n;
  n.kind = kNoticeDeviceNode;
  n.code = event;
  n.wParam = handle;
  return PublishSessionNotice(n);
}

CONFIGRET CM_Get_Device_IDA(DEVINST node, char* buffer, uint32_t bufferLen, uint32_t flags) {
  if (flags != 0) return CR_INVALID_FLAG;
  if (!buffer) return CR_INVALID_POINTER;
  if (node == 0) return CR_INVALID_DEVNODE;
  CONFIGRET r = CR_NO_SUCH_DEVNODE;
  bool ok = WithTable([&](NodeTable* t) {
    NodeSlot* s = FindNode(t, node);
    if (!s) return true;
    const char* id = SlotId(*s);
    if (!id) {
      r = CR_FAILURE;
      return true;
    }
    size_t len = std::strlen(id);
    if (len + 1 > bufferLen) {
      r = CR_BUFFER_SMALL;
      len = bufferLen ? bufferLen - 1 : 0;
    } else {
      r = CR_SUCCESS;
    }
    if (bufferLen) {
      std::memcpy(buffer, id, len);
      buffer[len] = '\0';
    }
    return true;
  });
  return ok ? r : CR_FAILURE;
}

CONFIGRET CM_Get_DevNode_Status(uint32_t* status, uint32_t* problem, DEVINST node, uint32_t flags) {
  if (flags != 0) return CR_INVALID_FLAG;
  if (!status || !problem) return CR_INVALID_POINTER;
  if (node == 0) return CR_INVALID_DEVNODE;
  CONFIGRET r = CR_NO_SUCH_DEVNODE;
  bool ok = WithTable([&](NodeTable* t) {
    NodeSlot* s = FindNode(t, node);
    if (!s) return true;
    if (!SlotId(*s)) {
      r = CR_FAILURE;
      return true;
    }
    *problem = s->problem;
    *status = s->problem ? (DN_DRIVER_LOADED | DN_HAS_PROBLEM) : kWorkingStatus;
    r = CR_SUCCESS;
    return true;
  });
  return ok ? r : CR_FAILURE;
}

}  // namespace plat
