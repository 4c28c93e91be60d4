// Exports of QvConfDll (ordinal: name): 1 TVConf_CreateConfManager, 2 TVConf_DestroyConfManager.
#include <new>

#include "confclient/conf_manager.h"
#include "confclient/qvconf.h"

// The interface handed to the host sits right after the manager's own table.
static_assert(sizeof(IConfManagerCore) == sizeof(void*));

extern "C" __attribute__((visibility("default"))) IConfManager* TVConf_CreateConfManager() {
  CConfManager* m = new (std::nothrow) CConfManager;
  return m ? static_cast<IConfManager*>(m) : nullptr;
}

extern "C" __attribute__((visibility("default"))) void TVConf_DestroyConfManager(IConfManager* manager) {
  if (!manager) return;
  delete static_cast<CConfManager*>(manager);
}
