// A VISA library with every function the programs need and no
// viGetAttribute, as some older VISAs: usable, though it cannot tell who
// made it. Its resource manager opens; nothing else works.
#include <visa.h>

extern "C" {
ViStatus viOpenDefaultRM(ViPSession rm) {
  *rm = 1;
  return VI_SUCCESS;
}
ViStatus viOpen(ViSession, ViConstRsrc, ViAccessMode, ViUInt32, ViPSession) { return VI_ERROR_RSRC_NFOUND; }
ViStatus viClose(ViObject) { return VI_SUCCESS; }
ViStatus viSetAttribute(ViObject, ViAttr, ViAttrState) { return VI_ERROR_SYSTEM_ERROR; }
ViStatus viWrite(ViSession, ViConstBuf, ViUInt32, ViPUInt32) { return VI_ERROR_SYSTEM_ERROR; }
ViStatus viRead(ViSession, ViPBuf, ViUInt32, ViPUInt32) { return VI_ERROR_SYSTEM_ERROR; }
ViStatus viClear(ViSession) { return VI_ERROR_SYSTEM_ERROR; }
ViStatus viFindRsrc(ViSession, ViConstString, ViPFindList, ViPUInt32, ViChar*) { return VI_ERROR_RSRC_NFOUND; }
ViStatus viFindNext(ViFindList, ViChar*) { return VI_ERROR_RSRC_NFOUND; }
}
