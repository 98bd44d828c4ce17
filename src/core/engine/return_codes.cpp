/*
 * Maps a numeric return code to its fixed text, with 0 giving OK and unlisted numbers a general
 * text instead of an error.
 */
#include "core/engine/return_codes.h"

namespace taskelo {

String ReturnCodeToText(int code) {
  switch (code) {
    case 0: return u"OK";
    case 1: return u"BUILDFAILED";
    case 2: return u"INVALIDARGS";
    case 3: return u"FILENOTFOUND";
    case 4: return u"EXPECTEDLOGFILE";
    case 5: return u"LOGFILEPROBLEM";
    case 6: return u"INVALIDPROJECT";
    case 7: return u"PROJTHREADEXCEPTION";
    case 8: return u"RUNABORTED";
    case 9: return u"PROJECTLOADERROR";
    case 10: return u"INITERROR";
    case 11: return u"VALIDATIONERROR";
    case 12: return u"PACKAGEERROR";
    case 13: return u"REQUIREDPACKAGENOTLOADED";
    case 14: return u"ERRORSETTINGVARIABLE";
    case 15: return u"UNHANDLEDEXCEPTION";
    case 16: return u"PARAMFILEMISSING";
    case 17: return u"PARAMFILEERROR";
    // The numbering has gaps: 18, 19, 20, 22 and 24 have no case and get the default text, as does
    // a negative code.
    case 21: return u"PROJECTINFOREADONLY";
    case 23: return u"EMPTYMAINACTIONLIST";
    case 25: return u"NOMSXML";
    case 9999: return u"TERMINATED";
    default: return u"Unknown Error Code";
  }
}

}  // namespace taskelo
