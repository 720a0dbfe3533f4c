// `archive create` where the tool is built without it (quorvane.exe): the
// command is known, so that its name gives a clear message rather than a
// usage error, and it writes nothing.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "cli/archive_create.h"

CLI::App* AddCreateCommand(CLI::App* archive, CreateOptions* /*options*/) {
  CLI::App* create = archive->add_subcommand("create", "not available in this build (the Linux tool has it)");
  create->allow_extras();
  return create;
}

int CreateArchive(const CreateOptions& /*options*/) {
  fprintf(stderr, "quorvane: archive create is not available in this build; the Linux tool has it\n");
  return 1;
}
