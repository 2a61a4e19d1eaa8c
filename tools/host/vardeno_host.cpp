// Drives the built driver library as the host would and prints every call.
//   vardeno_host --library PATH [--identity]
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/host/HostStandIn.h"

using namespace HostStandIn;

namespace {

void usage()
{
    std::fprintf(stderr, "usage: vardeno_host --library PATH\n");
}

void printCall(Host& host, const char* method, const CallResult& r)
{
    std::printf("%s -> %s, result %s", method, r.ok ? "ok" : "FAILED", describe(r.result).c_str());
    auto error = host.lastError();
    std::printf(", GetLastError %d \"%s\"\n", error.first, toUtf8(error.second).c_str());
}

void showIdentity(Host& host)
{
    std::printf("GetClassNames -> \"%s\"\n", toUtf8(fromUnits(host.GetClassNames())).c_str());
    IComponentBase* object = host.create();
    if (object == nullptr) {
        std::printf("GetClassObject(\"Vardeno\") gave no object\n");
        return;
    }
    long count = object->GetNMethods();
    std::printf("%ld methods:\n", count);
    for (long i = 0; i < count; ++i) {
        std::printf("  %2ld %-30s %ld parameter(s)  %s\n", i, toUtf8(fromUnits(object->GetMethodName(i, 0))).c_str(),
                    object->GetNParams(i), toUtf8(fromUnits(object->GetMethodName(i, 1))).c_str());
    }
    CallResult version = host.call(u"GetVersion");
    printCall(host, "GetVersion", version);
    CallResult description = host.call(u"GetDescription", std::vector<Value>(7, Value::empty()));
    printCall(host, "GetDescription", description);
    for (size_t i = 0; i < description.params.size(); ++i)
        std::printf("  [%zu] %s\n", i, describe(description.params[i]).c_str());
}

} // namespace

int main(int argc, char** argv)
{
    std::string library;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--library") == 0 && i + 1 < argc) {
            library = argv[++i];
        } else {
            usage();
            return 2;
        }
    }
    if (library.empty()) {
        usage();
        return 2;
    }
    try {
        Host host(library);
        showIdentity(host);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vardeno_host: %s\n", e.what());
        return 1;
    }
    return 0;
}
