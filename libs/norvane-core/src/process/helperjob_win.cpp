// The program's kill-on-close job: made at the first helper, its handle never closed by hand and
// never inherited.
#include "norvane-core/process/helperjob_win.h"
#include "norvane-core/system/uniquehandle_win.h"

namespace norvane {

bool set_kill_on_close(HANDLE job, bool on) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = on ? JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE : 0;
  return SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) != FALSE;
}

bool join_helper_job(HANDLE process) {
  static const HANDLE job = [] {
    UniqueHandle j(CreateJobObjectW(nullptr, nullptr));
    if (j && !set_kill_on_close(j.get(), true)) j.reset();
    return j.release();
  }();
  return job && AssignProcessToJobObject(job, process) != FALSE;
}

}  // namespace norvane
