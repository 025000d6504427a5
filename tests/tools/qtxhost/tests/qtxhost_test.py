#!/usr/bin/python3
"""qtxhost against libQTXInterface.so: start in a fresh settings root, look-ups,
the private temporary folder, errors as JSON, and the library's exported names."""
import json
import os
import stat
import subprocess
import sys
import tempfile
import unittest

HOST, LIBRARY = sys.argv[1], sys.argv[2]


# Root's rights pass over file modes: run as root, the host gives up
# CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH (its bounding set too, so that the
# program it becomes cannot have them back) and stays root, the owner of what
# the test made, whose bits then decide as they do for an ordinary user.  No
# other user is needed, who could not reach the build in a checkout under a
# folder only its owner may enter (a home folder of mode 0700).
WITHOUT_FILE_RIGHTS = ["setpriv", "--inh-caps=-dac_override,-dac_read_search",
                       "--bounding-set=-dac_override,-dac_read_search"] if os.geteuid() == 0 else []


def run_host(root, script, bound_by_modes=False, runtime=None):
    """Runs the host on the settings root; bound_by_modes: without the rights
    that pass over file modes; runtime: its XDG runtime folder."""
    path = os.path.join(root, "script.txt")
    with open(path, "w") as f:
        f.write(script)
    env = None
    if runtime is not None:
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    command = (WITHOUT_FILE_RIGHTS if bound_by_modes else []) + [HOST, "--settings", root, "--script", path]
    done = subprocess.run(command, capture_output=True, text=True, timeout=60, env=env)
    assert done.returncode == 0, done.stderr
    return [json.loads(line) for line in done.stdout.splitlines()]


def data_root_below(root):
    """Points the data root to a folder of its own in the settings root."""
    key = os.path.join(root, "HKCU", "Software", "Tolvane", "Shared", "Directories")
    os.makedirs(key, exist_ok=True)
    with open(os.path.join(key, ".values"), "w") as f:
        f.write("BrondiDir\t1\t%s\n" % os.path.join(root, "Brondi"))
    return os.path.join(root, "Brondi")


class Host(unittest.TestCase):
    def test_user_buttons(self):
        with tempfile.TemporaryDirectory() as root:
            data = data_root_below(root)
            os.makedirs(os.path.join(data, "Template", "user"))
            lines = run_host(root, "\n".join([
                'call CreateUserDefButton "My Rec" "/bin/echo \\"a b\\" ;x $(id) `id`" Saver',
                'call UserDefButtonIndexFromName "my rec"',
                'call UserDefButtonIndexFromName "My?Rec"',
                'call UserDefButtonIndexFromName "other"',
                'call CreateUserDefButton x y Bogus',
                'call RunUserDefProgStudies "My Rec" /nonexistent/study.sav',
            ]) + "\n")
            self.assertEqual(lines[0]["result"], 0)
            self.assertNotIn("error", lines[1], lines[1])
            self.assertEqual([l["result"] for l in lines[2:5]], [0, 0, -1])
            self.assertEqual(lines[5]["error"]["message"], "unknown parameter type Bogus")
            self.assertIn("error", lines[6])
            with open(os.path.join(data, "Template", "user", "My_Rec.userbutton")) as f:
                self.assertIn('/bin/echo "a b" ;x $(id) `id`', f.read())
            # Read again by a second start.
            again = run_host(root, 'call UserDefButtonIndexFromName "MY REC"\n')
            self.assertEqual(again[1]["result"], 0)

    def test_fresh_root(self):
        with tempfile.TemporaryDirectory() as root:
            lines = run_host(root, "\n".join([
                "call GetProductString",
                "call LocationIndexFromName \"no such\"",
                "call UserDefButtonIndexFromName nothing",
                "call TemplateIndexFromCleanName \"a b\"",
                "call SelectionProfileIndexFromName \"stress rest\"",
                "call GetTmpDir",
                "call fnQTXInterface",
                "call SetCurReadLocation 7",
                "call NoSuchOperation",
                "bogus-command 1",
                "call SetCurReadLocation \"unterminated",
            ]) + "\n")
            self.assertEqual(lines[0], {"op": "Create", "result": 0})
            self.assertEqual(lines[1]["out"], ["BrondiDLL", "BrondiDLL 6.01"])
            for line in lines[2:6]:
                self.assertEqual(line["result"], -1, line)
            tmp = lines[6]["result"]
            self.assertTrue(tmp.endswith("/BrondiDLLTMP"), tmp)
            self.assertEqual(stat.S_IMODE(os.stat(tmp).st_mode), 0o700)
            self.assertEqual(lines[7]["result"], 42)
            self.assertEqual(lines[8]["result"], None)  # no location 7: nothing current
            self.assertEqual(lines[9]["error"]["message"], "unknown operation")
            self.assertEqual(lines[10]["error"]["message"], "unknown command")
            self.assertEqual(lines[11]["error"]["message"], "unterminated quoted text")

    def test_root_under_a_linked_folder(self):
        # Settings and data root reached through a linked folder (a linked
        # home): Create works there; a BrondiDLLTMP that is a link is not
        # used: the library takes a private folder of its own elsewhere.
        with tempfile.TemporaryDirectory() as top:
            real = os.path.join(top, "real")
            os.makedirs(real)
            home = os.path.join(top, "home")
            os.symlink(real, home)
            root = os.path.join(home, "settings")
            os.makedirs(root)
            data_root_below(root)
            lines = run_host(root, "call GetTmpDir\n")
            self.assertEqual(lines[0], {"op": "Create", "result": 0})
            tmp = lines[1]["result"]
            self.assertEqual(tmp, os.path.join(root, "Brondi", "BrondiTmp", "BrondiDLLTMP"))
            self.assertEqual(stat.S_IMODE(os.lstat(tmp).st_mode), 0o700)
            self.assertTrue(stat.S_ISDIR(os.lstat(tmp).st_mode))

            os.rmdir(tmp)
            private = os.path.join(top, "private")
            os.mkdir(private, 0o700)
            os.symlink(private, tmp)
            runtime = os.path.join(top, "runtime")
            os.mkdir(runtime, 0o700)
            lines = run_host(root, "call GetTmpDir\n", runtime=runtime)
            self.assertEqual(lines[0], {"op": "Create", "result": 0})
            own = lines[1]["result"].rstrip("/")
            self.assertEqual(os.path.dirname(own), runtime)
            self.assertEqual(stat.S_IMODE(os.lstat(own).st_mode), 0o700)
            self.assertEqual(os.listdir(private), [])
            self.assertTrue(os.path.islink(tmp))

    def test_failed_settings_write_is_an_error(self):
        # The settings root made read-only binds the host, as root too.
        with tempfile.TemporaryDirectory() as root, tempfile.TemporaryDirectory() as runtime:
            first = run_host(root, "", runtime=runtime)
            self.assertEqual(first[0]["result"], 0)
            for folder, _, _ in os.walk(root):
                os.chmod(folder, 0o500)
            try:
                lines = run_host(root, "call WritePrefs\n", True, runtime)
            finally:
                for folder, _, _ in os.walk(root):
                    os.chmod(folder, 0o700)
            self.assertEqual(lines[1]["op"], "WritePrefs")
            # One level, as the Error dialog shows it: each level's text ends in "--".
            self.assertEqual(lines[1]["error"]["message"], "Unable to save the folder settings--")
            self.assertEqual(lines[1]["error"]["category"], "Registry--")
            self.assertRegex(lines[1]["error"]["context"], r"^WritePrefs::\d+--$")

    def test_exported_operations(self):
        names = subprocess.run(["nm", "-D", "-C", "--defined-only", LIBRARY], capture_output=True, text=True,
                               check=True).stdout
        facade = ["CQTXInterface::CQTXInterface()", "CQTXInterface::~CQTXInterface()", "CQTXInterface::operator=(",
                  "CQTXInterface::Create(CWnd*)", "CQTXInterface::ChooseReadLocation(",
                  "CQTXInterface::ChooseWriteLocation(", "CQTXInterface::OpenLocation(bool, CArray<CString>*, bool*)"]
        # The interface object's operations a host calls, every one of them.
        private = ["CQTXInterface_Private()", "~CQTXInterface_Private()", "Create(CWnd*, int)", "SetMainWnd(",
                   "GetProductString(", "ReadPrefs()",
                   "WritePrefs()", "SetTmpDir(", "InitDefaultTemplate(", "ShowAboutBox(", "LocationIndexFromName(",
                   "SelectionProfileIndexFromName(", "TemplateIndexFromName(", "TemplateIndexFromCleanName(",
                   "TemplatePageIndexFromName(", "ContrastPredefIndexFromName(", "SetCurReadLocation(",
                   "SetCurSendLocations(", "OpenLocation(bool, CArray<CString>*, bool*)", "TransferStudies(",
                   "ChooseLocation(", "SelectStudies(", "SelectDir(", "GetTargetPath95(", "SelectDim(",
                   "SendStudies(", "SendToLocation(", "SendToLocationQueue(", "DeleteDocument(", "MoveDocument(",
                   "ArchiveDocument(", "CloseDocumentIfOpen(", "UWM_CLOSEIFOPEN", "UserDefButtonIndexFromName(",
                   "RunUserDefProgStudies(", "ReadSelectionProfiles(", "WriteSelectionProfile(",
                   "EditSelectionProfile(", "ReadTemplates(", "EditMPTemplate(", "ReadLocations(",
                   "CreateDemoLocations(", "NewLocation(", "CopyLocation(", "EditLocation(", "DeleteLocation(",
                   "WriteLocation(", "LocationSetSelProfile(", "ReadContrastPredef(", "InitDefaultContrastPredef(",
                   "ReadUserDefButtonData(",
                   "ReadTemplatePages(", "ShowErrorDlg(", "GetRegStateProgramName",
                   "SetRegStateProgramName("]
        others = ["fnQTXInterface()", "nQTXInterface", " DllGetClassObject", " DllCanUnloadNow", " DllRegisterServer"]
        for wanted in facade + ["CQTXInterface_Private::" + n for n in private] + others:
            self.assertIn(wanted, names)
        # The two button operations take the parameter-type wrapper, a template
        # over the address of its name table; clang mangles that argument in a
        # form nm cannot demangle, so these two are looked for by mangled name.
        mangled = subprocess.run(["nm", "-D", "--defined-only", LIBRARY], capture_output=True, text=True,
                                 check=True).stdout
        for wanted in ["_ZN21CQTXInterface_Private19CreateUserDefButtonEPKcS1_12CEnumWrapperI14ptype_def_enum",
                       "_ZN21CQTXInterface_Private23RegisterAsUserDefButtonEPKc12CEnumWrapperI14ptype_def_enum"]:
            self.assertRegex(mangled, r"\s[TW] " + wanted)
        self.assertEqual(len([l for l in names.splitlines() if "CQTXInterface_Private::ShowErrorDlg(" in l]), 3)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
