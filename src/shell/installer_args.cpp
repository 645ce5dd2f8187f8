#include "shell/installer_args.hpp"

namespace murra::shell {

std::string escape_nsis_arg(std::string_view arg) {
  const bool quote = arg.empty() || arg.find_first_of(" \t/") != std::string_view::npos;
  std::string out;
  if (quote) out.push_back('"');
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // The backslashes before a quote are doubled, and one more escapes the quote itself.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  if (quote) {
    // Doubled, so that the closing quote is not escaped.
    out.append(backslashes * 2, '\\');
    out.push_back('"');
  } else {
    out.append(backslashes, '\\');
  }
  return out;
}

std::string escape_msi_arg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos) {
    return std::string(arg);
  }
  // First as Murra reads its command line (CommandLineToArgvW): the NSIS rule, with an option's
  // value quoted after its '=' ...
  std::string program;
  const size_t eq = arg.find('=');
  const bool option = !arg.empty() && arg.front() == '-' && eq != std::string_view::npos;
  if (option) {
    program = std::string(arg.substr(0, eq + 1));
    arg.remove_prefix(eq + 1);
  }
  program.push_back('"');
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // The backslashes before a quote are doubled, and one more escapes the quote itself.
    program.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    program.push_back(c);
  }
  // Doubled, so that the closing quote is not escaped.
  program.append(backslashes * 2, '\\');
  program.push_back('"');
  // ... then as msiexec reads the quoted property's value, where a quote is written twice.
  std::string escaped;
  for (char c : program) {
    escaped.push_back(c);
    if (c == '"') escaped.push_back('"');
  }
  return escaped;
}

std::vector<std::string> nsis_arguments(InstallMode mode, bool relaunch,
                                        std::span<const std::string> program_args,
                                        std::span<const std::string> installer_args) {
  std::vector<std::string> out;
  if (mode == InstallMode::quiet) out.push_back("/S");
  if (mode == InstallMode::passive) out.push_back("/P");
  out.push_back("/UPDATE");
  if (relaunch) {
    // Passive mode with a relaunch and the argument x gives /P /UPDATE /R /ARGS x; basic_ui leaves
    // out both /P and /R.
    if (mode != InstallMode::basic_ui) out.push_back("/R");
    out.push_back("/ARGS");
    for (const auto& arg : program_args) out.push_back(escape_nsis_arg(arg));
  }
  out.insert(out.end(), installer_args.begin(), installer_args.end());
  return out;
}

std::vector<std::string> msi_arguments(std::string_view package_path, InstallMode mode,
                                       bool relaunch, std::span<const std::string> program_args,
                                       std::span<const std::string> installer_args) {
  std::vector<std::string> out;
  out.push_back("/i");
  out.push_back(std::string("\"").append(package_path).append("\""));
  switch (mode) {
    case InstallMode::basic_ui:
      out.push_back("/qb+");
      break;
    case InstallMode::quiet:
      out.push_back("/quiet");
      break;
    case InstallMode::passive:
      out.push_back("/passive");
      break;
  }
  out.push_back("/promptrestart");
  out.insert(out.end(), installer_args.begin(), installer_args.end());
  if (relaunch) {
    out.push_back("AUTOLAUNCHAPP=True");
    std::string launch;
    for (size_t i = 0; i < program_args.size(); ++i) {
      if (i) launch.push_back(' ');
      launch += escape_msi_arg(program_args[i]);
    }
    // The quotes belong to this element, as joining adds none: the arguments a b and c give
    // LAUNCHAPPARGS="""a b"" c".
    out.push_back("LAUNCHAPPARGS=\"" + launch + "\"");
  }
  return out;
}

std::string msi_program(std::optional<std::string_view> system_root) {
  if (!system_root) return "msiexec.exe";
  return std::string(*system_root) + "\\System32\\msiexec.exe";
}

std::string join_arguments(std::span<const std::string> arguments) {
  std::string out;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i) out.push_back(' ');
    out += arguments[i];
  }
  return out;
}

}  // namespace murra::shell
