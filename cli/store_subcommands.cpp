/*
 * Registers the global --user and --proxy options and one subcommand per mailbox operation on a
 * CLI11 app. All options write into one StoreArguments shared by every callback, so only the
 * fields of the subcommand given get values. After parsing, CLI11 runs that subcommand's callback.
 * The callback builds SessionSettings from the context and those arguments, logs in through
 * runLoggedIn, runs the subcommand's work and writes the result into exitStatus.
 */
#include "cli/store_subcommands.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

#include "cli/cli_context.h"
#include "cli/store_commands.h"
#include "foundation/startup_settings.h"

namespace kestro {

namespace {

// Fields are reused across subcommands: remotePath by ls, mkdir and rename; remotePaths by get, rm
// and mv; remoteFolder by get-folder and rmdir; localFolder by get and get-folder.
struct StoreArguments {
  std::optional<std::string> user;
  std::optional<std::string> proxy;
  std::string remotePath;
  std::string remoteFolder;
  std::string newName;
  std::vector<std::string> remotePaths;
  std::vector<std::string> localPaths;
  std::string localFolder = ".";
  PutOptions put;
  DoctorOptions doctor;
  bool yes = false;
};

// Logs in and runs `work`; UsageError or an unusable setting becomes a message and status 2.
int runLoggedIn(const SessionSettings& settings, const std::function<int(CliSession&)>& work, std::ostream& err) {
  // The session lives only inside the try, so it is destroyed before a message is written;
  // exceptions of other types are not caught here and reach the caller.
  try {
    CliSession session(settings);
    session.login();
    return work(session);
  } catch (const UsageError& error) {
    err << "kestro-cli: " << error.what() << '\n';
    return EXIT_USAGE_OR_LOGIN;
  } catch (const SettingError& error) {
    err << "kestro-cli: " << error.what() << '\n';
    return EXIT_USAGE_OR_LOGIN;
  }
}

}  // namespace

void addStoreSubcommands(CLI::App& app, CliContext& context, int& exitStatus) {
  // Held by shared_ptr and captured by value in every callback, so the fields outlive this
  // function and stay valid while CLI11 fills them and the callbacks later read them.
  auto args = std::make_shared<StoreArguments>();
  app.add_option("--user", args->user, "account user name (without the mail domain)");
  app.add_option("--proxy", args->proxy, "HTTP proxy HOST:PORT");

  auto attach = [args, &context, &exitStatus](CLI::App* sub, std::function<int(CliSession&)> work) {
    sub->callback([args, &context, &exitStatus, work] {
      SessionSettings settings;
      settings.configPath = context.configPath();
      settings.endpoints = context.endpoints();
      settings.user = args->user;
      settings.proxy = args->proxy;
      // Settings are gathered here, at run time, because the config path and endpoints are known
      // only once the whole command line is parsed; exitStatus changes only when a subcommand
      // actually runs.
      exitStatus = runLoggedIn(settings, work, context.err);
    });
  };

  CLI::App* ls = app.add_subcommand("ls", "list a remote folder: sizes, dates and names");
  ls->add_option("REMOTE_DIR", args->remotePath, "remote folder (default the root)");
  attach(ls, [args, &context](CliSession& session) { return runList(session, args->remotePath, context.out); });

  CLI::App* mkdir = app.add_subcommand("mkdir", "make a remote folder");
  mkdir->add_option("REMOTE_PATH", args->remotePath, "the new folder")->required();
  attach(mkdir, [args](CliSession& session) { return runMakeDir(session, args->remotePath); });

  CLI::App* put = app.add_subcommand("put", "upload local files and folders");
  put->add_option("LOCAL", args->localPaths, "local files and folders")->required();
  put->add_option("--to", args->put.remoteFolder, "remote folder (default the root)");
  put->add_flag("--timestamp", args->put.timestamp, "put the upload time into the names of the files given");
  // CLI11's {false} default makes --no-resume store false into resume, which otherwise keeps its
  // true default from PutOptions.
  put->add_flag("--no-resume{false}", args->put.resume,
                "upload whole, even a file whose earlier upload broke off (its stored parts are discarded)");
  attach(put, [args](CliSession& session) {
    // The LOCAL strings become filesystem paths only here, once parsing is done.
    args->put.localPaths.assign(args->localPaths.begin(), args->localPaths.end());
    return runPut(session, args->put);
  });

  CLI::App* get = app.add_subcommand("get", "download remote files");
  get->add_option("REMOTE_FILE", args->remotePaths, "remote files")->required();
  // Without --to, localFolder keeps its "." default, the current folder.
  get->add_option("--to", args->localFolder, "local folder (default the current one)");
  attach(get, [args](CliSession& session) { return runGet(session, args->remotePaths, args->localFolder); });

  CLI::App* getFolder = app.add_subcommand("get-folder", "download a remote folder with everything below it");
  getFolder->add_option("REMOTE_DIR", args->remoteFolder, "remote folder")->required();
  getFolder->add_option("LOCAL_DIR", args->localFolder, "local folder to make it in")->required();
  attach(getFolder, [args](CliSession& session) { return runGetFolder(session, args->remoteFolder, args->localFolder); });

  CLI::App* rm = app.add_subcommand("rm", "delete remote files");
  rm->add_option("REMOTE_FILE", args->remotePaths, "remote files")->required();
  attach(rm, [args](CliSession& session) { return runRemove(session, args->remotePaths); });

  CLI::App* rmdir = app.add_subcommand("rmdir", "delete a remote folder with its contents");
  rmdir->add_option("REMOTE_DIR", args->remoteFolder, "remote folder")->required();
  // rmdir's --yes fills the shared yes field; doctor has its own in DoctorOptions.
  rmdir->add_flag("--yes,-y", args->yes, "do not ask");
  attach(rmdir, [args](CliSession& session) { return runRemoveDir(session, args->remoteFolder, args->yes); });

  CLI::App* mv = app.add_subcommand("mv", "move remote files into a remote folder");
  // At least two values are required: all but the last are files, and the last is the target
  // folder.
  mv->add_option("REMOTE_FILE", args->remotePaths, "remote files, then the remote folder")->required()->expected(2, -1);
  attach(mv, [args](CliSession& session) {
    // Example: "mv a b dir" gives files {a, b} and folder dir; the copy leaves the parsed list
    // untouched.
    std::vector<std::string> files = args->remotePaths;
    const std::string folder = files.back();
    files.pop_back();
    return runMove(session, files, folder);
  });

  CLI::App* rename = app.add_subcommand("rename", "rename a remote file or folder");
  rename->add_option("REMOTE_PATH", args->remotePath, "remote file or folder")->required();
  rename->add_option("NEW_NAME", args->newName, "its new name")->required();
  attach(rename, [args](CliSession& session) { return runRename(session, args->remotePath, args->newName); });

  CLI::App* doctor = app.add_subcommand("doctor", "check the stored file system; repair on request");
  doctor->add_flag("--delete-invalid", args->doctor.deleteInvalid, "trash every invalid entry");
  doctor->add_flag("--restore-data", args->doctor.restoreData, "give orphaned data new entries in the root");
  doctor->add_flag("--yes,-y", args->doctor.yes, "do not ask");
  attach(doctor, [args, &context](CliSession& session) { return runDoctor(session, args->doctor, context.out); });
}

}  // namespace kestro
