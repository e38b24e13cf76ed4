"""tools/make-medium as a package: each check a function that takes what it checks and
a Report, so that the tests call them without a subprocess.

    report     the report and its verdict; ToolError, the tool's own failure (exit 2)
    wine       the build's helpers and running them under Wine
    probe      ini_probe.exe: the product's own rules and its reading of a setup.ini
    product    what the sources say: resource ids, the skin's images and their sizes
    encoding   reading a setup.ini in any encoding, writing the one setup.exe reads exactly
    ini_check  the setup.ini check, by concern
    components the payload folder: every file a Windows program or library of its kind
    skin       the skin folder: images, icon, colours
    signing    the certificate and the signatures
    medium     the medium folder, the ISO image and the zip
    single_file, versioninfo   the single file's package and the version resource
    winget     the package-manager manifest
    pe         the one reader of Windows programs, for the tools and the tests
    cli        the command line
"""
