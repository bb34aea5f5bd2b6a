/*
 * Runs the monitor's polling. PollTick arms and then requests a poll over two ticks. PollCycle
 * reads positions 0 and 1 over KnockChannel, and DetectEvents compares the decoded status with the
 * per-position EnclosureBook records to write event lines, request mails and save the day log.
 * Exclusive work or closing (Interrupted) ends a cycle between commands, and pollRunning is set
 * while a cycle reads so PollTick does not arm meanwhile. ReportListChange separately diffs the
 * published enclosure list against a fresh detection and queues device lines for the next
 * DetectEvents header. ReadOnce reuses the reading path without detection.
 */
#include "monitor/poll.h"

#include <algorithm>
#include <cstdio>

namespace zz {

// Gives at least two uppercase hex digits, more for values above 0xFF; used for panel trace text.
std::string Hex2(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02X", v);
  return buf;
}

Monitor::Monitor(DeviceState& state, KnockChannel& channel, Clock& clock, EventLog& log,
                 MonitorHost& host)
    : state_(state), channel_(channel), clock_(clock), log_(log), host_(host) {}

// Arms on one quiet tick and adds the poll request on the next. Any blocking condition other than
// exclusiveBusy leaves the bits as they are, while exclusiveBusy drops the arming, so two more
// quiet ticks are needed.
void Monitor::PollTick() {
  auto& req = state_.pendingRequests;
  if (state_.deviceChangeCountdown == 0 && !state_.probing && !pollRunning &&
      !state_.exclusiveBusy && !state_.closing) {
    if (req & kReqPollArmed)
      req |= kReqPoll;
    else
      req = kReqPollArmed;  // arming clears any other pending bit
  } else if (state_.exclusiveBusy) {
    req &= static_cast<uint8_t>(~kReqPollArmed);
  }
}

// The commands let the user interface run, and a click may point
// TargetEnclosure elsewhere; each command therefore sets it again.
bool Monitor::ReadEnclosure(int i, bool& stop) {
  EnclosureBook& b = book[static_cast<size_t>(i)];
  EnclosureStatus& st = state_.StatusAt(i);
  const std::string pc = Hex2(pollCount);
  std::array<uint8_t, 512> r;

  // result carries each command's code on: a failed environment query leaves it non-OK, so the
  // loop below never starts and the reading fails.
  uint8_t result = kKnockOk;
  lastReadResult_ = kKnockOk;
  if (state_.traits[static_cast<size_t>(i)].hasEnvSensors) {
    clock_.SleepMs(200);
    host_.SetPanel(0, "1y," + pc);
    state_.TargetEnclosure = i;
    result = channel_.QueryControllerInfo(r.data());
    if (Interrupted()) {
      stop = true;
      return false;
    }
    if (result == kKnockOk) DecodeEnvironment(r.data(), st, true, false);
    else lastReadResult_ = result;
  }

  host_.SetPanel(0, "2x," + pc);
  // Each turn asks for progress if the last status showed a busy member, otherwise for status. A
  // busy status sets progressPending and takes another turn, so a busy member costs at least two
  // turns.
  int turn = 0;
  while (result == kKnockOk) {
    ++turn;
    // With kMaxTurns at 6, the seventh turn fails the reading with kKnockNoReply, replacing any
    // earlier code.
    if (turn > kMaxTurns) {
      lastReadResult_ = kKnockNoReply;
      return false;
    }
    host_.SetPanel(0, Hex2(turn) + ",yy," + pc);
    if (b.progressPending) {
      clock_.SleepMs(200);
      host_.SetPanel(1, "y0," + Hex2(turn));
      state_.TargetEnclosure = i;
      result = channel_.QueryProgress(r.data());
      if (Interrupted()) {
        stop = true;
        return false;
      }
      host_.SetPanel(1, "y1," + Hex2(turn));
      if (result == kKnockOk) {
        // A progress reply that decodes true ends the reading as a success and leaves
        // progressPending set, so the next cycle starts with progress. Otherwise the flag is
        // cleared and the same turn goes on to a status query.
        if (DecodeProgressReply(r.data(), st)) return true;
        b.progressPending = 0;
      }
    }
    // A failed command still ends its turn with the turn's last trace text.
    if (result == kKnockOk && !b.progressPending) {
      clock_.SleepMs(200);
      host_.SetPanel(1, "y2," + Hex2(turn));
      state_.TargetEnclosure = i;
      result = channel_.QueryStatus(r.data());
      if (Interrupted()) {
        stop = true;
        return false;
      }
      host_.SetPanel(1, "y3," + Hex2(turn));
      if (result == kKnockOk) {
        // Only a busy member (bits 0..1) keeps the exchange going; the other
        // busy bits report findings, not a running task.
        const bool busy = DecodeStatusReply(r.data(), st, state_.InfoAt(i),
                                            DriveOf(state_.entries[static_cast<size_t>(i)]), false,
                                            channel_.transport().StatusExtensionTrusted());
        // An idle status ends the reading as a success.
        if (!busy) return true;
        b.progressPending = 1;
      }
    }
    host_.SetPanel(0, Hex2(turn) + ",yz," + pc);
  }
  // Keeps an environment failure's code if there was one; otherwise takes the failing command's
  // code.
  if (lastReadResult_ == kKnockOk) lastReadResult_ = result;
  return false;
}

uint8_t Monitor::ReadOnce(int position) {
  // Positions beyond either the enclosure count or the four book slots are refused before any
  // command is sent.
  if (position < 0 || position >= state_.EnclosureCount || position >= static_cast<int>(book.size()))
    return kKnockOpenFailed;
  state_.TargetEnclosure = position;
  bool stop = false;
  const bool ok = ReadEnclosure(position, stop);
  if (ok) return kKnockOk;
  // A false reading with no recorded code becomes kKnockReadFailed, so a failure never returns
  // kKnockOk. The stop flag is not used here.
  return lastReadResult_ != kKnockOk ? lastReadResult_ : static_cast<uint8_t>(kKnockReadFailed);
}

void Monitor::PollCycle() {
  // pollCount rises even on cycles that return early, so each cycle's trace text differs.
  ++pollCount;
  const std::string pc = Hex2(pollCount);
  host_.SetPanel(3, "G = 2x, " + pc);
  // Returns before pollRunning is set, so nothing needs undoing.
  if (state_.deviceChangeCountdown != 0 || state_.probing || Interrupted()) return;

  host_.SetPanel(2, "SC = 1x" + Hex2(static_cast<uint32_t>(state_.EnclosureCount)) + pc);
  pollRunning = true;
  uint8_t mask = 0;

  // Only positions 0 and 1 are read. DetectEvents looks at up to four positions, but only through
  // the mask bits set here.
  for (int i = 0; i < 2; ++i) {
    // Messages are pumped before each enclosure, so the interrupt check right after sees whatever
    // the interface did meanwhile.
    host_.ProcessMessages();
    if (Interrupted()) {
      pollRunning = false;
      return;
    }
    host_.SetPanel(0, "0x," + pc);
    if (i >= state_.EnclosureCount || !host_.SelectorChecked(i) || i == state_.LockedEnclosure) continue;
    // During startup the position is marked in the mask without any command, so DetectEvents
    // treats it as read.
    if (state_.startupPending) {
      mask |= static_cast<uint8_t>(1 << i);
      continue;
    }
    host_.SetPanel(0, "1x," + pc);
    state_.TargetEnclosure = i;
    EnclosureBook& b = book[static_cast<size_t>(i)];
    // An odd count means the last reading failed: that cycle is skipped and the count made even,
    // so failures are retried every other cycle. Example: readings fail at counts 0, 2, 4, 6, 8
    // and 10; the sixth failure reaches 11, which resets the count and unchecks the selector.
    if (b.pollErrorCount & 1) {
      ++b.pollErrorCount;
      continue;
    }
    bool stop = false;
    const bool ok = ReadEnclosure(i, stop);
    if (stop) {
      pollRunning = false;
      return;
    }
    // The hook hears every attempted reading, failed ones included, but not skipped positions.
    if (readOutcome) readOutcome(i, ok);
    if (ok) {
      mask |= static_cast<uint8_t>(1 << i);
      b.pollErrorCount = 0;
    } else if (++b.pollErrorCount > 10) {
      b.pollErrorCount = 0;
      host_.UncheckSelector(i);
    }
  }

  host_.SetPanel(0, "3x," + pc);
  if (Interrupted()) {
    pollRunning = false;
    return;
  }
  host_.SetPanel(0, "4x," + pc);
  DetectEvents(mask);
  // A zero mask means nothing was read, so the status page keeps its drawing.
  if (mask != 0 && host_.StatusPageCurrent()) host_.RedrawStatus(state_.startupPending);
  pollRunning = false;
  host_.SetPanel(0, "5x," + pc);
  // Only a cycle that reached detection reports its end.
  if (cycleDone) cycleDone();
}

void Monitor::MemberChanges(int i, EnclosureStatus& st, const std::string& ts) {
  EnclosureBook& b = book[static_cast<size_t>(i)];
  // 0xFF counts as nothing set, so every bit now set is taken as new.
  const uint8_t old = b.lastMemberFlags == 0xFF ? 0 : b.lastMemberFlags;
  const uint8_t now = st.memberFlags();
  b.lastMemberFlags = now;
  // For each member only the first set bit among absent, present, failed and inserted counts, and
  // a line is written only when that bit was clear before. For example, absent then present logs
  // MemberInitialized once, and staying present logs nothing more.
  for (int n = 0; n < 2; ++n) {
    const MemberBits& bits = kMemberBits[n];
    if (now & bits.absent) {
      if (!(old & bits.absent)) {
        log_.AddEventLine(LogEvent::MemberRemoved, i, n, st, ts);
        // Mail kind 1 goes out with the removal line.
        host_.SendEventMail(1, i, n);
      }
    } else if (now & bits.present) {
      if (!(old & bits.present)) {
        log_.AddEventLine(LogEvent::MemberInitialized, i, n, st, ts);
        // Sets the kReqSmartThresholds request bit for later handling, beside the line.
        state_.pendingRequests |= kReqSmartThresholds;
      }
    } else if (now & bits.failed) {
      if (!(old & bits.failed)) log_.AddEventLine(LogEvent::MemberFailed, i, n, st, ts);
    } else if ((now & bits.inserted) && !(old & bits.inserted)) {
      log_.AddEventLine(LogEvent::MemberInserted, i, n, st, ts);
    }
  }
}

void Monitor::Progress(int i, EnclosureStatus& st, const std::string& ts, bool& changed) {
  EnclosureBook& b = book[static_cast<size_t>(i)];
  const uint8_t busy = st.busyFlags();
  // scanRunning is refreshed on every call, before the unchanged-percent return, so TaskEnd sees
  // the latest task kind.
  b.scanRunning = (scanReporting && (busy & 0x80)) ? 1 : 0;
  // 0xFF marks "no task seen". A repeated percent writes nothing, so there is one line per new
  // percentage.
  if (b.lastPercent != 0xFF && b.lastPercent == st.progressPercent()) return;
  b.lastPercent = st.progressPercent();
  // Busy bit 0 names HDD1 (0), otherwise HDD2 (1).
  b.scanDisk = (busy & 0x01) ? 0 : 1;
  log_.AddEventLine(b.scanRunning ? LogEvent::ProgressScan : LogEvent::ProgressRebuild, i, b.scanDisk,
                    st, ts);
  changed = true;
}

void Monitor::TaskEnd(int i, EnclosureStatus& st, const std::string& ts, bool& changed) {
  EnclosureBook& b = book[static_cast<size_t>(i)];
  // A finish is reported only when member-flag bits 0x02 and 0x20 are both set. Otherwise the end
  // is dropped and only the record resets.
  const bool bothPresent = (st.memberFlags() & 0x22) == 0x22;
  if (b.scanRunning) {
    // A user abort is reported even if no percent was ever seen.
    if (b.userAbort) {
      log_.AddEventLine(LogEvent::ScanAborted, i, b.scanDisk, st, ts);
      changed = true;
    } else if (b.lastPercent != 0xFF && bothPresent) {
      // Only a last percent of 99 counts as completion. Any other last value, for example 57, is
      // logged as both members OK, with member 0 passed.
      if (b.lastPercent != 99)
        log_.AddEventLine(LogEvent::BothMembersOk, i, 0, st, ts);
      else
        log_.AddEventLine(LogEvent::TaskDoneScan, i, b.scanDisk, st, ts);
      changed = true;
    }
    // Reset in every scan case, so the next task starts from no percent.
    b.lastPercent = 0xFF;
    b.scanRunning = 0;
    return;
  }
  // No percent since the last end means no task ran, so there is nothing to report.
  if (b.lastPercent == 0xFF) return;
  if (bothPresent) {
    if (b.lastPercent != 99)
      log_.AddEventLine(LogEvent::BothMembersOk, i, 0, st, ts);
    else
      log_.AddEventLine(LogEvent::TaskDoneRebuild, i, b.scanDisk, st, ts);
    changed = true;
  }
  b.lastPercent = 0xFF;
}

void Monitor::BadSectors(int i, EnclosureStatus& st, const std::string& ts, bool& changed) {
  EnclosureBook& b = book[static_cast<size_t>(i)];
  const uint8_t busy = st.busyFlags();
  const uint8_t count = st.badSectorCount();
  // Busy bits 2 and 3 gate reporting. While both are clear the count is only followed, so sectors
  // counted then are never reported later.
  const uint8_t bits = busy & 0x0C;
  if (bits == 0) {
    b.badReported = count;
    return;
  }
  if (count == 0 || count == b.badReported) return;
  // A lower count is taken as the new base without writing lines.
  if (count < b.badReported) {
    b.badReported = count;
    return;
  }
  // At most ten LBA lines per cycle. With 3 reported and 20 now, k runs 10..19; with 3 and 8, k
  // runs 3..7.
  const unsigned first = (count - b.badReported > 10) ? count - 10u : b.badReported;
  int member = -1;
  // A single bit names the member. With both bits set the busy member decides: the busy member
  // itself during a scan, the other member during a rebuild. The last fallbacks use member-flag
  // bits 0x02 and 0x20.
  if (bits == 0x08) {
    member = 1;
  } else if (bits == 0x04) {
    member = 0;
  } else if (busy & 0x01) {
    member = b.scanRunning ? 0 : 1;
  } else if (busy & 0x02) {
    member = b.scanRunning ? 1 : 0;
  } else if (st.memberFlags() & 0x02) {
    member = 0;
  } else if (st.memberFlags() & 0x20) {
    member = 1;
  }
  // With no member found the event line is skipped, but the LBA lines are still written.
  if (member >= 0) log_.AddEventLine(LogEvent::BadSectorsFound, i, member, st, ts);
  for (unsigned k = first; k < count; ++k) log_.AddLbaLine(st.badSectorLba(k));
  changed = true;
  b.badReported = count;
}

void Monitor::DetectEvents(uint8_t mask) {
  // Positions are capped at the four book slots.
  const int n = std::min(state_.EnclosureCount, 4);
  const WallTime now = clock_.WallNow();
  const std::string ts = log_.Timestamp(now);

  // When a header is written at startup or after a list change, lastMemberFlags is synced to the
  // current flags, so that block raises no member events.
  const bool resetFlags = state_.startupPending || listChanged;
  const bool header = log_.OpenDayLog(now, state_.startupPending, title, listChanged,
                                      pendingDeviceLines);
  bool changed = false;
  if (header && resetFlags)
    for (int i = 0; i < n; ++i) book[static_cast<size_t>(i)].lastMemberFlags = state_.StatusAt(i).memberFlags();
  if (header) {
    for (int i = 0; i < n; ++i)
      if (mask & (1 << i)) log_.WriteDeviceBlock(i, state_.StatusAt(i), state_.InfoAt(i));
    log_.AddSeparator();
    changed = true;
  }

  for (int i = 0; i < n; ++i) {
    if (!(mask & (1 << i))) continue;
    EnclosureStatus& st = state_.StatusAt(i);
    EnclosureBook& b = book[static_cast<size_t>(i)];
    // Member changes are skipped whenever a header was written in this cycle.
    if (!header && st.memberFlags() != b.lastMemberFlags) {
      MemberChanges(i, st, ts);
      changed = true;
    }
    const uint8_t env = st.envFlags();
    // Alarm mails go out only when alarmSource is 0x11 and the high nibble of the environment
    // flags is 0xA. Each is sent on a rising bit: bit 0 sends kind 4 and bit 2 sends kind 3.
    // lastEnvFlags is a single value shared by all positions.
    if (st.alarmSource() == 0x11 && (env & 0xF0) == 0xA0) {
      if ((env & 0x01) && !(lastEnvFlags & 0x01)) host_.SendEventMail(4, i, 0);
      if ((env & 0x04) && !(lastEnvFlags & 0x04)) host_.SendEventMail(3, i, 0);
      lastEnvFlags = env;
    }
    // A busy member means a running task; a cycle without one lets TaskEnd close any task that was
    // seen.
    if (st.busyFlags() & 0x03)
      Progress(i, st, ts, changed);
    else
      TaskEnd(i, st, ts, changed);
    BadSectors(i, st, ts, changed);
  }
  // userAbort counts only for the cycle in which it was set.
  for (auto& b : book) b.userAbort = 0;

  // After a failed save the kept lines are tried again every cycle, not
  // only when the next event comes (which may be days later).
  if (changed || saveFailed_) {
    if (log_.SaveDayLog(now)) {
      saveFailed_ = false;
    } else if (!saveFailed_) {
      saveFailed_ = true;
      host_.LogSaveFailed();
    }
  }
}

void Monitor::ReportListChange(const DetectionResult& fresh) {
  // Only a change in count is examined; lists of equal length produce no lines even if their
  // enclosures differ.
  const int P = state_.EnclosureCount;
  const int Q = fresh.count;
  // Enclosures are matched by comparing the info records of their drives.
  auto same = [&](int a, int b) {
    return state_.info[DriveOf(state_.entries[static_cast<size_t>(a)])] ==
           fresh.info[DriveOf(fresh.found[static_cast<size_t>(b)])];
  };
  auto found = [&](int pos) {
    pendingDeviceLines.push_back(EventLog::DeviceFoundLine(pos));
    listChanged = true;
  };
  // A removal also requests mail kind 2. Found lines use positions in the fresh list and removed
  // lines positions in the old one.
  auto removed = [&](int pos) {
    pendingDeviceLines.push_back(EventLog::DeviceRemovedLine(pos));
    host_.SendEventMail(2, pos, 0);
    listChanged = true;
  };

  if (P != Q) {
    if (P == 0) {
      for (int b = 0; b < Q; ++b) found(b);
    } else if (Q == 0) {
      for (int a = 0; a < P; ++a) removed(a);
    } else {
      // Walks both lists in order. Example: old [X, Y] and new [X, Z, Y]: X matches, Y is found
      // ahead at 2, so Z at fresh position 1 is logged as found.
      int a = 0, b = 0;
      while (true) {
        if (a >= P) {
          for (; b < Q; ++b) found(b);
          break;
        }
        if (b >= Q) {
          for (; a < P; ++a) removed(a);
          break;
        }
        if (same(a, b)) {
          ++a;
          ++b;
          continue;
        }
        // Searches ahead in the fresh list for old entry a; if nothing matches, a is taken as
        // removed.
        int c = b;
        while (c < Q && !same(a, c)) ++c;
        if (c < Q) {
          for (int k = b; k < c; ++k) found(k);
          b = c + 1;
          ++a;
        } else {
          removed(a);
          ++a;
        }
      }
    }
  }
  // The summary line follows the device lines whenever listChanged is set, including when an
  // earlier call set it.
  if (listChanged) pendingDeviceLines.push_back(EventLog::DeviceChangedLine());
}

}  // namespace zz
