// The two entry-code signatures, each searched from the entry point's file
// offset up to 2480 bytes on: the 2500 bytes a scan reads there.
import "pe"

rule W95_CIH1_x {
    strings:
        $sig = { 55 8D 44 24 F8 33 DB 64 87 03 E8 00 00 00 00 5B 8D 4B 42 51 }
    condition:
        $sig in (pe.entry_point .. pe.entry_point + 2480)
}

rule W95_CIHRemix {
    strings:
        $sig = { 55 8D 44 24 F8 2B DB 64 87 03 E8 00 00 00 00 5B 8D 4B 42 51 }
    condition:
        $sig in (pe.entry_point .. pe.entry_point + 2480)
}
