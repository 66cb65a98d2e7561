/*
 * Runs the file system doctor. The analysis runs as a command on the worker, and its findings are
 * printed to `out` as a report. When the options ask for it and the question is confirmed, invalid
 * entries, spare copies and incomplete data are deleted, or lost folders and restorable data are
 * restored, each in its own worker command. Repair outcomes become status lines, and a step that
 * raised becomes a failed item, so the exit status reflects it.
 */
#include "cli/status_text.h"
#include "cli/store_commands.h"
#include "cli/task_cmd.h"
#include "foundation/startup_settings.h"
#include "foundation/translation.h"
#include "storage/file_node.h"
#include "tools/doctor_settings.h"
#include "tools/fs_doctor.h"

namespace kestro {

namespace {

// Runs one step of the doctor as a command on the worker; false (with the error named
// as a failed item) when it raised.
bool runDoctorStep(CliSession& session, const std::string& label, const std::function<void()>& step) {
  // error is written on the worker inside the catch and read on the main thread only after
  // runAndWait has returned.
  std::string error;
  auto work = [&step, &error]() {
    try {
      step();
      return true;
    } catch (const std::exception& failure) {
      error = failure.what();
      // Rethrown after the message is kept, so the failure still reaches TaskCmd.
      throw;
    }
  };
  bool done = false;
  TaskCmd::Callbacks callbacks;
  callbacks.handler = &session;
  callbacks.onSuccess = [&done](CommandHandler*, const std::string&) { done = true; };
  session.runAndWait(std::make_shared<TaskCmd>(label, work, callbacks));
  // done stays false unless onSuccess ran. A failure without a message is named just "failed".
  if (!done) session.itemFailed(label, error.empty() ? "failed" : error);
  return done;
}

void writeReport(const DoctorAnalysis& analysis, std::ostream& out) {
  out << get_translate_text("Invalid Files and Folders:") << '\n';
  // The invalid entries and restorable data headers are printed even when empty; the other
  // sections appear only when they have entries.
  for (const auto& invalid : analysis.invalidEntries()) out << "  " << analysis.currentPath(invalid.entry) << '\n';
  if (!analysis.spareCopies().empty()) {
    out << get_translate_text("Spare copies:") << '\n';
    for (const auto& spare : analysis.spareCopies()) {
      out << "  " << analysis.currentPath(spare.kept) << " (" << spare.spares.size() << ")\n";
    }
  }
  if (!analysis.lostFolders().empty()) {
    out << get_translate_text("Lost folders:") << '\n';
    for (const auto& lost : analysis.lostFolders()) {
      out << "  " << lost.node_id;
      // A named lost folder shows where it belongs: place "docs" and name "old" print
      // "ROOT/docs/old", and a missing or empty place prints "ROOT/old".
      if (lost.name) out << " ROOT" << (lost.placePath && !lost.placePath->empty() ? "/" + *lost.placePath : "") << '/' << *lost.name;
      out << " (" << lost.entriesBelow << ")\n";
    }
  }
  out << get_translate_text("Restoreable Data:") << '\n';
  for (const auto& group : analysis.restorableData()) out << "  " << group.firstPart().body.value_or("") << '\n';
  if (!analysis.waitingUploads().empty()) {
    out << get_translate_text("Uploads waiting to be resumed:") << '\n';
    for (const auto& waiting : analysis.waitingUploads()) {
      out << "  " << waiting.upload.local.path << " -> " << waiting.remotePath << " (" << waiting.data.indices.distinct
          << " part(s) stored)\n";
    }
  }
  if (!analysis.incompleteData().empty()) {
    out << get_translate_text("Incomplete data:") << '\n';
    for (const auto& group : analysis.incompleteData()) {
      out << "  " << group.firstPart().body.value_or("") << " (" << group.indices.distinct << " part(s))\n";
    }
  }
  out.flush();
}

void reportOutcomes(CliSession& session, const std::vector<RepairOutcome>& outcomes) {
  for (const RepairOutcome& outcome : outcomes) {
    // Repaired items are written as information lines and items left alone as warnings, each with
    // its note.
    if (outcome.repaired) {
      session.status("    %s: %s", {outcome.item, outcome.note});
    } else {
      session.status("    Left alone %s: %s", {outcome.item, outcome.note}, LOG_FLAG_WARN);
    }
  }
}

}  // namespace

int runDoctor(CliSession& session, const DoctorOptions& options, std::ostream& out) {
  // The uploads this machine will resume are read from the journal beside this run's kestro.ini.
  session.manager().setResumeJournal(resumeJournalFor(session.settings().configPath));
  // The doctor's options come from the same kestro.ini as the rest of this run.
  FsDoctor doctor(session.manager(), doctorOptionsFrom(openProgramConfig(session.settings().configPath)));
  session.status("Analysing the stored file system ...");
  // When the analysis raised, no report is printed and no repair is tried; runDoctorStep has
  // already recorded the failure.
  if (!runDoctorStep(session, "analyse", [&doctor] { doctor.startAnalyze(); })) return session.finish();
  writeReport(doctor.analysis(), out);

  const DoctorAnalysis& analysis = doctor.analysis();
  const bool somethingToDelete =
      !analysis.invalidEntries().empty() || !analysis.spareCopies().empty() || !analysis.incompleteData().empty();
  // The question is asked only when the option is set and there is something to delete, so an
  // empty result never prompts.
  if (options.deleteInvalid && somethingToDelete &&
      confirmOrRefuse("Are you sure to delete all invalid fils and folders?", options.yes)) {
    std::vector<RepairOutcome> outcomes;
    // The result is not checked here because a failure is already a failed item. Outcomes gathered
    // before the error are still reported afterwards, from the main thread.
    runDoctorStep(session, "delete invalid entries", [&doctor, &outcomes] {
      // The trashed entries are reported even when trashing the data then fails.
      for (auto& outcome : doctor.deleteAllInvalid()) outcomes.push_back(std::move(outcome));
      for (auto& outcome : doctor.deleteIncompleteData()) outcomes.push_back(std::move(outcome));
    });
    reportOutcomes(session, outcomes);
  }

  const bool somethingToRestore = !analysis.lostFolders().empty() || !analysis.restorableData().empty();
  if (options.restoreData && somethingToRestore && confirmOrRefuse("Are you sure to restore all data?", options.yes)) {
    std::vector<RepairOutcome> outcomes;
    // outcomes is assigned only when restoreAllData returns, so if it raises, nothing is reported
    // beyond the failed item.
    runDoctorStep(session, "restore data", [&doctor, &outcomes] { outcomes = doctor.restoreAllData(); });
    reportOutcomes(session, outcomes);
  }
  return session.finish();
}

}  // namespace kestro
