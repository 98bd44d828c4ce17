// The libxml2 and libxslt functions the XML layer calls, with each library opened (dlopen) the
// first time it is needed: a process that never touches XML does not load them nor what libxml2
// needs (ICU with its 30 MB of data, liblzma, zlib), whose loading and relocation would cost
// every start-up a few milliseconds. libxslt is opened only for stylesheets.
//
// xml_dom.cpp compiles against the libraries' headers as usual. Each name listed below is a
// pointer in taskelo::xmllib typed after the real declaration, so every call is still checked
// against it; xml_dom.cpp brings the names into namespace taskelo, where they hide the
// libraries' own. A call to a function missing from the lists names the library's symbol, which
// nothing links: the build fails. Call LoadXml() (LoadXslt() for the xslt functions) first.
#pragma once

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/variables.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include "core/base/strings.h"

#ifdef LIBXML_THREAD_ALLOC_ENABLED
#error "xmlFree is a per-thread macro in this libxml2: look up __xmlFree instead of the variable"
#endif

#define TASKELO_XML_FUNCTIONS(X)                                                                    \
  X(xmlAddChild) X(xmlAddPrevSibling) X(xmlCopyDoc) X(xmlCopyProp) X(xmlCtxtReadIO) X(xmlDictFree) \
  X(xmlDictReference) X(xmlDocCopyNode) X(xmlDocGetRootElement) X(xmlEncodeSpecialChars)          \
  X(xmlFreeDoc) X(xmlFreeNode) X(xmlFreeParserCtxt) X(xmlGetLineNo) X(xmlGetNsList)               \
  X(xmlInitParser) X(xmlNewCDataBlock) X(xmlNewDoc) X(xmlNewDocComment) X(xmlNewDocNode)          \
  X(xmlNewDocPI) X(xmlNewDocText) X(xmlNewNs) X(xmlNewNsProp) X(xmlNewParserCtxt) X(xmlNewProp)   \
  X(xmlNodeAddContent) X(xmlNodeGetContent) X(xmlNodeGetSpacePreserve) X(xmlNodeListGetString)    \
  X(xmlNodeSetContent) X(xmlReconciliateNs) X(xmlSearchNs) X(xmlSetGenericErrorFunc) X(xmlSetNs)  \
  X(xmlSetStructuredErrorFunc) X(xmlSetTreeDoc) X(xmlStopParser) X(xmlStrEqual) X(xmlUnlinkNode)  \
  X(xmlValidateName) X(xmlXPathEvalExpression) X(xmlXPathFreeContext) X(xmlXPathFreeObject)       \
  X(xmlXPathNewContext) X(xmlXPathNsLookup) X(xmlXPathRegisterNs)

// xsltSecurityForbid is handed to libxslt as a callback, not called.
#define TASKELO_XSLT_FUNCTIONS(X)                                                                   \
  X(xsltApplyStylesheetUser) X(xsltFreeStylesheet) X(xsltFreeTransformContext) X(xsltInit)        \
  X(xsltNewSecurityPrefs) X(xsltNewTransformContext) X(xsltParseStylesheetDoc)                   \
  X(xsltQuoteUserParams) X(xsltSaveResultToString) X(xsltSecurityForbid)                         \
  X(xsltSetDefaultSecurityPrefs) X(xsltSetGenericErrorFunc) X(xsltSetLoaderFunc)                 \
  X(xsltSetSecurityPrefs)

namespace taskelo::xmllib {

// Filled once by LoadXml and LoadXslt; read without a lock afterwards.
#define TASKELO_XML_POINTER(f) extern decltype(&::f) f;
TASKELO_XML_FUNCTIONS(TASKELO_XML_POINTER)
TASKELO_XSLT_FUNCTIONS(TASKELO_XML_POINTER)
#undef TASKELO_XML_POINTER

// libxml2's xmlFree is a variable holding the function that frees what the library allocated.
extern xmlFreeFunc* g_free;
inline void xmlFree(void* p) { (*g_free)(p); }

// Open libxml2 (libxslt, and libxml2 first) and look up its functions, once for the process (the
// first caller does the work, the others wait for it). Each returns an empty text when the
// functions are ready; otherwise "XML support is not available: " (or "XSLT support ...") and what
// the loader said, the same on every later call.
const String& LoadXml();
const String& LoadXslt();

}  // namespace taskelo::xmllib
