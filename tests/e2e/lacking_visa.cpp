// A VISA library that lacks viClear, as one open-source VISA does, or
// (built with KESTEST_LACKS_FIND_NEXT) viFindNext, the last function the
// programs need: every other function is there, and each one fails. Built
// with KESTEST_UNTOLD it lacks only viGetAttribute, as some older VISAs
// do: usable, though it cannot tell who made it; its resource manager
// opens, nothing else works.
#include <visa.h>

extern "C" {
#ifdef KESTEST_UNTOLD
ViStatus viOpenDefaultRM(ViPSession rm) {
  *rm = 1;
  return VI_SUCCESS;
}
ViStatus viClose(ViObject) { return VI_SUCCESS; }
#else
ViStatus viOpenDefaultRM(ViPSession) { return VI_ERROR_SYSTEM_ERROR; }
ViStatus viClose(ViObject) { return VI_ERROR_SYSTEM_ERROR; }
#endif
ViStatus viOpen(ViSession, ViConstRsrc, ViAccessMode, ViUInt32, ViPSession) { return VI_ERROR_SYSTEM_ERROR; }
ViStatus viSetAttribute(ViObject, ViAttr, ViAttrState) { return VI_ERROR_SYSTEM_ERROR; }
ViStatus viWrite(ViSession, ViConstBuf, ViUInt32, ViPUInt32) { return VI_ERROR_SYSTEM_ERROR; }
ViStatus viRead(ViSession, ViPBuf, ViUInt32, ViPUInt32) { return VI_ERROR_SYSTEM_ERROR; }
ViStatus viFindRsrc(ViSession, ViConstString, ViPFindList, ViPUInt32, ViChar*) { return VI_ERROR_SYSTEM_ERROR; }
#if defined(KESTEST_LACKS_FIND_NEXT) || defined(KESTEST_UNTOLD)
ViStatus viClear(ViSession) { return VI_ERROR_SYSTEM_ERROR; }
#endif
#ifndef KESTEST_LACKS_FIND_NEXT
ViStatus viFindNext(ViFindList, ViChar*) { return VI_ERROR_SYSTEM_ERROR; }
#endif
}
