// The message codes of the host's interfaces that the converter component
// handles or sends, and the few constants that go with them. Only these are
// declared; every other code is answered with "not handled".
#pragma once

#include <cstdint>

// The component object that WAC_enumComponent returns.
enum WaComponentMessage : int {
  kComponentGetName = 100,             // -> const char*
  kComponentGetGuid = 120,             // -> GUID, written through the result pointer
  kComponentRegisterServices = 200,    // (ComponentAPI*)
  kComponentOnCreate = 400,
  kComponentOnDestroy = 410,
  kComponentCreateWindow = 420,        // (int, RootWnd*) -> RootWnd*; none
  kComponentOnNotify = 500,            // (int cmd, int p1, int p2, int p3, int p4) -> int
  kComponentOnCommand = 600,           // (const char*, int, int, void*, int) -> int
  kComponentGetCfgInterface = 800,     // (int n) -> CfgItem*
  kComponentSetHInstance = 900,        // (HINSTANCE)
  kComponentGetHInstance = 910,        // -> HINSTANCE
  kComponentDeregisterServices = 1000,
};

// The host's ComponentAPI, handed over with kComponentRegisterServices.
enum ComponentApiMessage : int {
  kApiServiceRegister = 400,           // (waServiceFactory*) -> int
  kApiServiceDeregister = 401,         // (waServiceFactory*) -> int
  kApiServiceLock = 404,               // (waServiceFactory* owner, void* service) -> int
  kApiSetStringPrivate = 204,          // (const char* name, const char* value, int 0)
  kApiGetStringPrivate = 205,          // (const char* name, char* buffer, int size, const char* fallback) -> int
  kApiCoreRegisterExtension = 7030,    // (const char* patterns, const char* description, const char* family)
  kApiConfigRegisterCfgItem = 6700,    // (CfgItem*)
  kApiConfigDeregisterCfgItem = 6710,  // (CfgItem*)
};

// waServiceFactory, ours.
enum ServiceFactoryMessage : int {
  kFactoryGetServiceType = 100,        // -> FOURCC
  kFactoryGetServiceName = 200,        // -> const char*
  kFactoryGetGuid = 210,               // -> GUID
  kFactoryGetInterface = 300,          // -> void*, after kApiServiceLock
  kFactoryReleaseInterface = 310,      // (void*) -> int, 1 when it was ours and is freed
  kFactoryGetCfgInterface = 400,       // -> CfgItem*; none
  kFactoryServiceNotify = 500,         // (int msg, int p1, int p2) -> int
};

// svc_mediaConverter, ours.
enum MediaConverterMessage : int {
  kConverterCanConvertFrom = 10,       // (svc_fileReader*, const char* name, const char* chunkType) -> int
  kConverterGetConverterTo = 20,       // -> const char*
  kConverterGetInfos = 30,             // (MediaInfo*) -> int
  kConverterProcessData = 40,          // (MediaInfo*, ChunkList*, bool* killswitch) -> int, 1 = more follows
  kConverterGetPosition = 50,          // -> int ms
  kConverterGetLatency = 60,           // -> int ms
  kConverterGetCoreCallback = 70,      // -> CoreCallback*
};

// CoreCallback, ours: the host's notifications, seeks among them.
enum CoreCallbackMessage : int {
  kCoreCallbackNotify = 100,           // (int msg, int p1, int p2) -> int
};
constexpr int kNotifySeeked = 900;     // p1 = the new position in ms

// MediaInfo, the host's.
enum MediaInfoMessage : int {
  kMediaInfoGetFilename = 100,         // -> const char*
  kMediaInfoSetTitle = 310,            // (const char*)
  kMediaInfoSetInfo = 350,             // (const char*): the one-line description
  kMediaInfoSetLength = 390,           // (int ms)
  kMediaInfoGetReader = 500,           // -> svc_fileReader*
};

// svc_fileReader, the host's. Positions and lengths are 32-bit ints.
enum FileReaderMessage : int {
  kReaderRead = 20,                    // (char* buffer, int length) -> int bytes
  kReaderGetLength = 60,               // -> int, -1 by default
  kReaderSeek = 90,                    // (int position) -> int
};

// ChunkList, the host's.
enum ChunkListMessage : int {
  kChunkListSetChunk = 10,             // (const char* type, void* data, int bytes, ChunkInfos*) -> int
};

// ChunkInfos, ours; the host takes it over with kChunkListSetChunk and
// deletes it through vtable slot 1.
enum ChunkInfosMessage : int {
  kChunkInfosAddInfo = 10,             // (const char* name, int value)
  kChunkInfosGetInfo = 20,             // (const char* name) -> int, 0 when missing
  kChunkInfosEnumInfoName = 100,       // (int) -> const char*, "" out of range
  kChunkInfosEnumInfoValue = 110,      // (int) -> int
  kChunkInfosGetNumInfos = 200,        // -> int
};

// CfgItem, ours: the component's setting as the preferences see it.
enum CfgItemMessage : int {
  kCfgGetName = 100,                   // -> const char*
  kCfgGetGuid = 110,                   // -> GUID
  kCfgGetNumAttributes = 200,          // -> int
  kCfgEnumAttribute = 210,             // (int) -> const char*
  kCfgGetDependencyPtr = 300,          // -> Dependent*
  kCfgGetNumChildren = 400,            // -> int
  kCfgEnumChild = 410,                 // (int) -> CfgItem*
  kCfgGetParentGuid = 420,             // -> GUID
  kCfgOnRegister = 500,
  kCfgOnDeregister = 510,
  kCfgGetAttributeType = 700,          // (const char* name) -> int
  kCfgGetAttributeConfigGroup = 710,   // (const char* name) -> const char*
  kCfgGetDataLen = 800,                // (const char* name) -> int
  kCfgGetData = 810,                   // (const char* name, char* buffer, int size) -> int
  kCfgSetData = 820,                   // (const char* name, const char* value) -> int
};

// Four-character codes, first character in the most significant byte.
constexpr uint32_t kServiceMediaConverter = 0x636F6E76;  // 'conv'
constexpr uint32_t kAttributeTypeInt = 0x00696E74;       // 'int'

// The interface version that WAC_getVersion reports.
constexpr unsigned kWasabiComponentVersion = 7;
