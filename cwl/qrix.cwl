#!/usr/bin/env cwl-runner
cwlVersion: v1.2
class: CommandLineTool
label: qrix, the record tool
doc: |
  Reads linear FASTA. With a list and a filtered FASTA name (filter mode) it copies the records
  the list names into the filtered FASTA, in list order, with a table of their IDs and
  lengths; without them (table mode) it writes a table of every record's header and length.
  Give both list and filtered, or neither. qrix prints its messages (the banner, the counts)
  on standard output: they go to the file named by log. The program runs from the PATH.

baseCommand: qrix

requirements:
  ResourceRequirement:
    coresMin: 1
    coresMax: 1
    ramMin: $(inputs.ram_mib)

inputs:
  in:
    type: File
    doc: linear FASTA, plain or compressed
    inputBinding: {position: 1}
  list:
    type: File?
    doc: the ID list (filter mode); each line's ID ends at its first TAB
    inputBinding: {position: 2}
  table:
    type: string
    doc: the name of the table written
    inputBinding: {position: 3}
  filtered:
    type: string?
    doc: the name of the filtered FASTA written (filter mode)
    inputBinding: {position: 4}
  log:
    type: string
    default: qrix.log
    doc: the name of the file that takes qrix's messages
  ram_mib:
    type: int
    default: 256
    doc: |
      Memory for the job in MiB. Table mode needs 3 MiB and a compressed stream's window.
      Filter mode needs 23 MiB and 81 bytes per list line, and a quarter more for the block
      that keeps the records found (records beyond it go to TMPDIR):
      1.25 * (23 + 81 * lines / 1048576). The default covers lists of up to 2,300,000 lines.

stdout: $(inputs.log)

outputs:
  table_file:
    type: File
    outputBinding: {glob: $(inputs.table)}
  filtered_fasta:
    type: File?
    outputBinding: {glob: $(inputs.filtered)}
  messages:
    type: stdout
