// The Winamp 3 component "Quorvane support": its three exports, the component
// object with its "loop count" setting, and the converter's service factory.
// These objects are the component's only mutable state. The host reaches them
// from several threads at once (players getting and releasing converters,
// converters reading the setting while the preferences change it), so one
// lock guards the setting and the factory's list of instances.
#include <cstdlib>
#include <new>

#include "platform/host_lock.h"
#include "platform/windows_api.h"
#include "quorvane_version.h"
#include "wasabi/converter.h"
#include "wasabi/sdk/dispatchable.h"
#include "wasabi/sdk/messages.h"

namespace {

constexpr const char* kComponentName = "Quorvane support";
constexpr const char* kServiceName = "Quorvane to PCM converter v" QV_VERSION;
constexpr const char* kLoopCountName = "loop count";
constexpr const char* kLoopCountDefault = "2";
constexpr const char* kIntConfigGroup = "studio.configgroup.int";
// Generated once for this component; the host knows it by this value.
constexpr WasabiGuid kComponentGuid = {0x5a59f7be, 0x689d, 0x4220, {0xa4, 0xb2, 0x40, 0x6b, 0x68, 0x01, 0x49, 0x6c}};
// The host's "Installed Components" group, where the setting is shown.
constexpr WasabiGuid kInstalledComponentsGuid = {0x99cfd75c, 0x1ca7, 0x49e5,
                                                 {0xb8, 0xc0, 0x7d, 0x78, 0xaa, 0x44, 0x3c, 0x10}};
constexpr WasabiGuid kNoGuid = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
// The setting is kept as the text it was given, as the host's attributes are.
constexpr int kSettingTextSize = 1024;

Dispatchable* gApi = nullptr;  // the host's ComponentAPI, from service registration on
HINSTANCE gModule = nullptr;
HostLock gLock;  // guards gLoopCount and the factory's instance list
char gLoopCount[kSettingTextSize] = "2";

bool IsLoopCount(const char* name) { return name != nullptr && lstrcmpiA(name, kLoopCountName) == 0; }

void StoreLoopCount(const char* text) {
  HostLockGuard guard(gLock);
  lstrcpynA(gLoopCount, text != nullptr ? text : "", kSettingTextSize);
}

int LoopCountTextBytes() {
  HostLockGuard guard(gLock);
  return lstrlenA(gLoopCount) + 1;
}

void CopyLoopCount(char* buffer, int size) {
  HostLockGuard guard(gLock);
  lstrcpynA(buffer, gLoopCount, size);
}

// Change notifications are not offered: only the host itself changes the setting.
class SettingDependent final : public Dependent {
 public:
  WASABI_ENTRY void WASABI_THISCALL RegisterViewer(void* /*viewer*/, int /*add*/) override {}
  WASABI_ENTRY void* WASABI_THISCALL GetInterface(const WasabiGuid* /*guid*/) override { return nullptr; }
};

SettingDependent gDependent;

// The configuration item of the component: one integer attribute.
class SettingItem final : public Dispatchable {
 public:
  WASABI_ENTRY int WASABI_THISCALL Dispatch(int message, void* retval, void** params, int paramCount) override {
    // Argument 0 is the attribute name for the messages about one attribute.
    const auto name = [&]() { return DispatchParam<const char*>(params, paramCount, 0, nullptr); };
    switch (message) {
      case kCfgGetName:
        return DispatchResult(retval, kComponentName);
      case kCfgGetGuid:
        return DispatchResult(retval, kComponentGuid);
      case kCfgGetNumAttributes:
        return DispatchResult(retval, 1);
      case kCfgEnumAttribute:
        return DispatchResult<const char*>(retval, DispatchParam<int>(params, paramCount, 0, -1) == 0 ? kLoopCountName : nullptr);
      case kCfgGetDependencyPtr:
        return DispatchResult<Dependent*>(retval, &gDependent);
      case kCfgGetNumChildren:
        return DispatchResult(retval, 0);
      case kCfgEnumChild:
        return DispatchResult<Dispatchable*>(retval, nullptr);
      case kCfgGetParentGuid:
        return DispatchResult(retval, kInstalledComponentsGuid);
      case kCfgOnRegister:
      case kCfgOnDeregister:
        return 1;
      case kCfgGetAttributeType:
        return DispatchResult(retval, IsLoopCount(name()) ? static_cast<int>(kAttributeTypeInt) : 0);
      case kCfgGetAttributeConfigGroup:
        return DispatchResult<const char*>(retval, IsLoopCount(name()) ? kIntConfigGroup : nullptr);
      case kCfgGetDataLen:  // bytes the text needs, terminator included
        return DispatchResult(retval, IsLoopCount(name()) ? LoopCountTextBytes() : -1);
      case kCfgGetData: {
        char* buffer = DispatchParam<char*>(params, paramCount, 1, nullptr);
        const int size = DispatchParam<int>(params, paramCount, 2, 0);
        if (!IsLoopCount(name()) || buffer == nullptr || size <= 0) return DispatchResult(retval, -1);
        CopyLoopCount(buffer, size);
        return DispatchResult(retval, lstrlenA(buffer));
      }
      case kCfgSetData: {
        if (!IsLoopCount(name())) return DispatchResult(retval, 0);
        StoreLoopCount(DispatchParam<const char*>(params, paramCount, 1, nullptr));
        // The host is called without the lock held: it may call back.
        char stored[kSettingTextSize];
        CopyLoopCount(stored, kSettingTextSize);
        DispatchSend(gApi, kApiSetStringPrivate, kLoopCountName, static_cast<const char*>(stored), 0);
        return DispatchResult(retval, 1);
      }
      default:
        return 0;
    }
  }
};

SettingItem gSetting;

class ConverterFactory final : public Dispatchable {
 public:
  WASABI_ENTRY int WASABI_THISCALL Dispatch(int message, void* retval, void** params, int paramCount) override {
    switch (message) {
      case kFactoryGetServiceType:
        return DispatchResult(retval, kServiceMediaConverter);
      case kFactoryGetServiceName:
        return DispatchResult(retval, kServiceName);
      case kFactoryGetGuid:
        return DispatchResult(retval, kNoGuid);
      case kFactoryGetInterface:
        return DispatchResult(retval, CreateInstance());
      case kFactoryReleaseInterface:
        return DispatchResult(retval, ReleaseInstance(DispatchParam<void*>(params, paramCount, 0, nullptr)) ? 1 : 0);
      case kFactoryGetCfgInterface:
        return DispatchResult<Dispatchable*>(retval, nullptr);
      case kFactoryServiceNotify:
        return DispatchResult(retval, 0);
      default:
        return 0;
    }
  }

  // Instances the host never gave back go with the factory's registration.
  void ReleaseAll() {
    MediaConverter* list = nullptr;
    {
      HostLockGuard guard(gLock);
      list = instances_;
      instances_ = nullptr;
    }
    while (list != nullptr) {
      MediaConverter* next = list->next;
      delete list;
      list = next;
    }
  }

 private:
  // The list changes under the lock; the instance is made, destroyed and
  // announced to the host outside it.
  void* CreateInstance() {
    MediaConverter* converter = new (std::nothrow) MediaConverter;
    if (converter == nullptr) return nullptr;
    {
      HostLockGuard guard(gLock);
      converter->next = instances_;
      instances_ = converter;
    }
    void* service = static_cast<Dispatchable*>(converter);
    DispatchCall(gApi, kApiServiceLock, 0, static_cast<Dispatchable*>(this), service);
    return service;
  }

  bool ReleaseInstance(void* service) {
    MediaConverter* converter = nullptr;
    {
      HostLockGuard guard(gLock);
      for (MediaConverter** link = &instances_; *link != nullptr; link = &(*link)->next) {
        if (static_cast<void*>(static_cast<Dispatchable*>(*link)) != service) continue;
        converter = *link;
        *link = converter->next;
        break;
      }
    }
    delete converter;
    return converter != nullptr;
  }

  MediaConverter* instances_ = nullptr;
};

ConverterFactory gFactory;

void RegisterServices(Dispatchable* api) {
  gApi = api;
  // The stored setting, or the default when the host keeps none.
  char stored[kSettingTextSize];
  lstrcpynA(stored, kLoopCountDefault, kSettingTextSize);
  DispatchCall(api, kApiGetStringPrivate, 0, kLoopCountName, static_cast<char*>(stored), kSettingTextSize,
               kLoopCountDefault);
  stored[kSettingTextSize - 1] = '\0';
  StoreLoopCount(stored);
  for (const SoundFileType& type : kSoundFileTypes) {
    DispatchSend(api, kApiCoreRegisterExtension, type.pattern, type.description, static_cast<const char*>(nullptr));
  }
  DispatchSend(api, kApiConfigRegisterCfgItem, static_cast<Dispatchable*>(&gSetting));
  DispatchCall(api, kApiServiceRegister, 0, static_cast<Dispatchable*>(&gFactory));
}

void DeregisterServices() {
  DispatchCall(gApi, kApiServiceDeregister, 0, static_cast<Dispatchable*>(&gFactory));
  DispatchSend(gApi, kApiConfigDeregisterCfgItem, static_cast<Dispatchable*>(&gSetting));
  gFactory.ReleaseAll();
  gApi = nullptr;
}

class Component final : public Dispatchable {
 public:
  WASABI_ENTRY int WASABI_THISCALL Dispatch(int message, void* retval, void** params, int paramCount) override {
    switch (message) {
      case kComponentGetName:
        return DispatchResult(retval, kComponentName);
      case kComponentGetGuid:
        return DispatchResult(retval, kComponentGuid);
      case kComponentRegisterServices:
        RegisterServices(DispatchParam<Dispatchable*>(params, paramCount, 0, nullptr));
        return 1;
      case kComponentDeregisterServices:
        DeregisterServices();
        return 1;
      case kComponentOnCreate:
      case kComponentOnDestroy:
        return 1;
      case kComponentCreateWindow:
        return DispatchResult<void*>(retval, nullptr);
      case kComponentOnNotify:
      case kComponentOnCommand:
        return DispatchResult(retval, 0);
      case kComponentGetCfgInterface:
        return DispatchResult<Dispatchable*>(retval, DispatchParam<int>(params, paramCount, 0, -1) == 0 ? &gSetting : nullptr);
      case kComponentSetHInstance:
        instance_ = DispatchParam<HINSTANCE>(params, paramCount, 0, nullptr);
        return 1;
      case kComponentGetHInstance:
        return DispatchResult(retval, instance_);
      default:
        return 0;
    }
  }

  void SetInstance(HINSTANCE instance) { instance_ = instance; }

 private:
  HINSTANCE instance_ = nullptr;
};

Component gComponent;

}  // namespace

uint32_t GetLoopCountSetting() {
  char text[kSettingTextSize];
  CopyLoopCount(text, kSettingTextSize);
  // Decimal text to integer: leading blanks, a sign, the digits up to the
  // first other character; no digits is 0. Negative counts play as 0.
  const long value = std::strtol(text, nullptr, 10);
  if (value <= 0) return 0;
  return value > 0x7FFFFFFFL ? 0x7FFFFFFFu : static_cast<uint32_t>(value);
}

QV_EXPORT WASABI_ENTRY UINT WAC_getVersion(void) { return kWasabiComponentVersion; }

QV_EXPORT WASABI_ENTRY int WAC_init(HINSTANCE instance) {
  gComponent.SetInstance(instance);
  if (gModule == nullptr) gModule = instance;
  return 1;
}

// The host declares the result as its own component type: an untyped pointer
// to the Dispatchable.
QV_EXPORT WASABI_ENTRY void* WAC_enumComponent(int /*n*/) { return static_cast<Dispatchable*>(&gComponent); }
