"""What Windows shows of Murra.exe: version block, icon group, manifest and subsystem."""
import os
import struct
import subprocess

import pefile
import pytest

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


@pytest.fixture(scope="module")
def exe():
    pe = pefile.PE(os.environ["MURRA_EXE"])
    yield pe
    pe.close()


def resources(pe, kind):
    """{(name id, language): bytes} of one resource type."""
    found = {}
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != kind:
            continue
        for name in entry.directory.entries:
            for language in name.directory.entries:
                data = language.data.struct
                found[(name.id, language.id)] = pe.get_data(data.OffsetToData, data.Size)
    return found


def test_the_version_block_names_the_product_and_version(exe):
    strings = {}
    translations = []
    for info in exe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                assert table.LangID == b"000004B0"
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
        elif info.Key == b"VarFileInfo":
            translations += [var.entry[b"Translation"] for var in info.Var]
    assert strings == {
        "CompanyName": "Murra",
        "FileDescription": "Murra",
        "ProductName": "Murra",
        "FileVersion": "0.1.7",
        "ProductVersion": "0.1.7",
    }
    assert translations == ["0x0000 0x04b0"]
    fixed = exe.VS_FIXEDFILEINFO[0]
    assert (fixed.FileVersionMS, fixed.FileVersionLS) == (0x00000001, 0x00070000)
    assert (fixed.ProductVersionMS, fixed.ProductVersionLS) == (0x00000001, 0x00070000)


def test_icon_group_32512_holds_each_size_as_a_32_bit_png(exe):
    groups = resources(exe, RT_GROUP_ICON)
    assert [name for name, _ in groups] == [32512]
    group = next(iter(groups.values()))
    reserved, kind, count = struct.unpack_from("<HHH", group)
    assert (reserved, kind) == (0, 1)
    icons = {name: data for (name, _), data in resources(exe, RT_ICON).items()}
    sizes = []
    for i in range(count):
        width, height, _, _, _, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        image = icons[icon_id]
        assert image.startswith(PNG_SIGNATURE), f"icon {icon_id} is not stored as PNG"
        assert len(image) == size
        # The PNG header: width, height, bit depth 8 and colour type 6 (RGBA) make 32-bit images.
        png_width, png_height, depth, colour = struct.unpack_from(">IIBB", image, 16)
        assert (png_width, png_height) == (width or 256, height or 256)
        assert (depth, colour, bits) == (8, 6, 32)
        sizes.append(png_width)
    assert sorted(sizes) == [16, 24, 32, 48, 64, 256]


def test_the_manifest_asks_for_common_controls_6_and_nothing_else(exe):
    manifests = resources(exe, RT_MANIFEST)
    assert [name for name, _ in manifests] == [1]
    text = next(iter(manifests.values())).decode()
    assert 'name="Microsoft.Windows.Common-Controls"' in text
    assert 'version="6.0.0.0"' in text
    assert text.count("<dependentAssembly>") == 1
    for absent in ("requestedExecutionLevel", "trustInfo", "application", "compatibility"):
        assert absent not in text


def test_it_is_a_64_bit_graphical_program(exe):
    assert exe.OPTIONAL_HEADER.Subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]
    assert exe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]


# User32's per-monitor DPI calls of Windows 10 1703 and later, and shcore's of 8.1: an import of
# any of them would keep the program from starting on a system that lacks it.
LATE_DPI_CALLS = {"SetProcessDpiAwarenessContext", "GetDpiForWindow", "GetDpiForSystem",
                  "GetSystemMetricsForDpi", "AdjustWindowRectExForDpi", "SetProcessDpiAwareness",
                  "GetDpiForMonitor"}


def imports(path):
    """{dll name in lower case: {function names}} as objdump lists the import tables."""
    listing = subprocess.run([os.environ["MURRA_OBJDUMP"], "-p", path], capture_output=True,
                             text=True, check=True).stdout
    found, dll = {}, None
    for line in listing.splitlines():
        if line.strip().startswith("DLL Name:"):
            dll = found.setdefault(line.split(":", 1)[1].strip().lower(), set())
        elif dll is not None and len(fields := line.split()) == 3 and fields[1].isdigit():
            # vma, hint, name
            dll.add(fields[2])
        elif not line.strip():
            dll = None
    return found


def test_it_imports_no_dpi_call_that_older_windows_10_lacks():
    found = imports(os.environ["MURRA_EXE"])
    assert "CreateWindowExW" in found.get("user32.dll", set()), found.keys()
    assert "shcore.dll" not in found
    imported = LATE_DPI_CALLS & set().union(*found.values())
    assert not imported, f"imported: {sorted(imported)}"
