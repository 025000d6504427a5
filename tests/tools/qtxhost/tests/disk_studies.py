"""Studies for the qtxhost tests: dump2dcm input of a one-image NM study and
the file of a disk-folder location."""


def dump_text(patient, uid="1.2.826.0.1.3680043.9.7434.33.77", patient_id="P33", shift=0):
    pixels = "\\".join("%04x" % ((i * 37 + shift) % 4096) for i in range(64))
    return "\n".join([
        "(0002,0002) UI [1.2.840.10008.5.1.4.1.1.20]", "(0002,0003) UI [%s]" % uid,
        "(0002,0010) UI [1.2.840.10008.1.2.1]", "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.20]",
        "(0008,0018) UI [%s]" % uid, "(0008,0020) DA [20250304]", "(0008,0060) CS [NM]",
        "(0008,1030) LO [Perfusion]", "(0010,0010) PN [%s]" % patient, "(0010,0020) LO [%s]" % patient_id,
        "(0020,000d) UI [%s.1]" % uid, "(0020,000e) UI [%s.2]" % uid, "(0020,0010) SH [1]", "(0020,0011) IS [1]",
        "(0020,0013) IS [1]", "(0028,0002) US 1", "(0028,0004) CS [MONOCHROME2]", "(0028,0008) IS [1]",
        "(0028,0010) US 8", "(0028,0011) US 8", "(0028,0100) US 16", "(0028,0101) US 16", "(0028,0102) US 15",
        "(0028,0103) US 0", "(7fe0,0010) OW " + pixels]) + "\n"


def disk_location(path, folder, download="", comment="", name="Local studies"):
    """A disk-folder location on folder; with download, Transfer copies there."""
    keys = [("location saver", ""), ("version of keys", "1"), ("location name", name),
            ("comment", comment), ("db name", ""), ("dest path", download),
            ("use dest path", "true" if download else "false"), ("host name", ""),
            ("level status", "QQBBX"), ("user", ""), ("password", ""), ("path", folder), ("my aet", ""),
            ("their aet", ""), ("port number", "0"), ("selection profile name", ""), ("age Days", "0"),
            ("age MBytes", "0"), ("connection speed class", "fast"),
            ("connection type", "Disk Directory or CD Drive"), ("compression quality", "Med-High Qual"),
            ("compression type", "unknown"), ("trasmit comp level", "None-Fast"), ("query root", "Patient Root"),
            ("end of location saver", "")]
    with open(path, "w", newline="") as f:
        for key, value in keys:
            f.write("%32s := %s\r\n" % (key, value))
