#include "cli/status_text.h"
#include "cli/store_commands.h"
#include "cli/task_cmd.h"
#include "foundation/translation.h"
#include "storage/file_node.h"
#include "tools/fs_doctor.h"

namespace kestro {

namespace {

// Runs one step of the doctor as a command on the worker; false (with the error named
// as a failed item) when it raised.
bool runDoctorStep(CliSession& session, const std::string& label, const std::function<void()>& step) {
  std::string error;
  auto work = [&step, &error]() {
    try {
      step();
      return true;
    } catch (const std::exception& failure) {
      error = failure.what();
      throw;
    }
  };
  bool done = false;
  TaskCmd::Callbacks callbacks;
  callbacks.handler = &session;
  callbacks.onSuccess = [&done](CommandHandler*, const std::string&) { done = true; };
  session.runAndWait(std::make_shared<TaskCmd>(label, work, callbacks));
  if (!done) session.itemFailed(label, error.empty() ? "failed" : error);
  return done;
}

void writeReport(const DoctorAnalysis& analysis, std::ostream& out) {
  out << get_translate_text("Invalid Files and Folders:") << '\n';
  for (const SubjectNode& entry : analysis.invalidEntries()) out << "  " << entry.body.value_or("") << '\n';
  out << get_translate_text("Restoreable Data:") << '\n';
  for (const auto& group : analysis.orphanedData()) out << "  " << group.front().body.value_or("") << '\n';
  out.flush();
}

}  // namespace

int runDoctor(CliSession& session, const DoctorOptions& options, std::ostream& out) {
  FsDoctor doctor(session.manager());
  session.status("Analysing the stored file system ...");
  if (!runDoctorStep(session, "analyse", [&doctor] { doctor.startAnalyze(); })) return session.finish();
  writeReport(doctor.analysis(), out);

  const std::size_t invalid = doctor.analysis().invalidEntries().size();
  if (options.deleteInvalid && invalid > 0 &&
      confirmOrRefuse("Are you sure to delete all invalid fils and folders?", options.yes)) {
    std::size_t deleted = 0;
    if (runDoctorStep(session, "delete invalid entries", [&doctor, &deleted] { deleted = doctor.deleteAllInvalid(); })) {
      session.status("Deleted %d invalid entries.", {std::to_string(deleted)});
    }
  }

  const std::size_t orphaned = doctor.analysis().orphanedData().size();
  if (options.restoreData && orphaned > 0 && confirmOrRefuse("Are you sure to restore all data?", options.yes)) {
    std::vector<std::shared_ptr<FileNode>> restored;
    runDoctorStep(session, "restore data", [&doctor, &restored] { restored = doctor.restoreAllData(); });
    for (const auto& file : restored) session.status("Restored data as </%s>.", {file->getName()});
  }
  return session.finish();
}

}  // namespace kestro
