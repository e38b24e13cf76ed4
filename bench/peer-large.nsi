; The peer installer of the large-package benchmarks: a whole payload tree in one solid
; LZMA stream (makensis's strongest setting, its dictionary at its default 8 MB), or
; with zlib or stored for the install-time comparison; installed into a folder of
; Program Files, silently with /S.
;   makensis -DPAYLOAD=<folder> -DOUTFILE=<installer> [-DCOMPRESSOR=zlib|none] peer-large.nsi

!ifndef PAYLOAD
  !error "PAYLOAD must name the payload folder"
!endif
!ifndef OUTFILE
  !define OUTFILE "peer-large.exe"
!endif
!ifndef COMPRESSOR
  !define COMPRESSOR "lzma"
!endif

Unicode true
Name "Corvisk Large"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Corvisk Large"
RequestExecutionLevel admin
ShowInstDetails nevershow

!if "${COMPRESSOR}" == "none"
  SetCompress off
!else
  SetCompressor /SOLID ${COMPRESSOR}
!endif

Page directory
Page instfiles

Section "Install"
  SetOutPath "$INSTDIR"
  File /r "${PAYLOAD}\*"
SectionEnd
