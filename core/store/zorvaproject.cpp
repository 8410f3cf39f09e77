/*
 * Starts a project node with zeroed numbers and empty texts, its regions marked as still to fetch.
 */
#include "core/store/zorvaproject.h"

ZorvaProject::ZorvaProject()
    : ProjectOrder(0),
      ProjectLv(0),
      HasLoaded(0),
      HasChildren(0),
      ProjectID(),
      ProjectName(),
      DevNum(0),
      OfflineNum(0),
      AbnormalNum(0),
      UpdateTime(0),
      outOfDate(1),
      parentId() {}
