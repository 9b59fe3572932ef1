// naplps is not linked with libxml2: only an SVG source reads XML, and the
// program's start-up stays free of it (as of Cairo and the rest, see
// filter/late_libraries.cpp). Each libxml2 function the SVG source calls,
// itself or through SVG++, is defined here and loads the library the first
// time it is called. The signatures come from libxml2's own headers, so a
// mismatch does not compile; a call added without a line here fails to link.
#include <dlfcn.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cstdio>
#include <cstdlib>

namespace {

void* libxml2() {
    static void* const handle = [] {
        void* h = dlopen("libxml2.so.2", RTLD_NOW | RTLD_GLOBAL);
        if (!h) {
            const char* why = dlerror();
            std::fprintf(stderr, "naplps: cannot load libxml2.so.2: %s\n", why ? why : "not found");
            std::_Exit(1);
        }
        return h;
    }();
    return handle;
}

template <class F>
F resolved(const char* name) {
    void* sym = dlsym(libxml2(), name);
    if (!sym) {
        std::fprintf(stderr, "naplps: libxml2.so.2 has no %s\n", name);
        std::_Exit(1);
    }
    return reinterpret_cast<F>(sym);
}

}  // namespace

#define NAP_LATE(ret, name, params, args)                        \
    extern "C" ret name params {                                 \
        static const auto real = resolved<ret(*) params>(#name); \
        return real args;                                        \
    }

NAP_LATE(xmlDocPtr, xmlReadMemory, (const char* buffer, int size, const char* URL, const char* encoding, int options),
         (buffer, size, URL, encoding, options))
NAP_LATE(void, xmlFreeDoc, (xmlDocPtr cur), (cur))
NAP_LATE(xmlNodePtr, xmlDocGetRootElement, (const xmlDoc* doc), (doc))
NAP_LATE(xmlChar*, xmlGetProp, (const xmlNode* node, const xmlChar* name), (node, name))
NAP_LATE(xmlChar*, xmlNodeListGetString, (xmlDocPtr doc, const xmlNode* list, int inLine), (doc, list, inLine))
NAP_LATE(const xmlChar*, xmlSplitQName3, (const xmlChar* name, int* len), (name, len))
NAP_LATE(xmlErrorPtr, xmlGetLastError, (void), ())
NAP_LATE(void, xmlResetLastError, (void), ())

// libxml2 frees what it returns through its variable xmlFree (free, unless
// an application replaces it): the program's own xmlFree passes on to it.
namespace {
void lateFree(void* p) {
    static const xmlFreeFunc real = *resolved<xmlFreeFunc*>("xmlFree");
    real(p);
}
}  // namespace
extern "C" {
xmlFreeFunc xmlFree = lateFree;
}
