#!/usr/bin/env cwl-runner
cwlVersion: v1.2
class: Workflow
label: linearize every FASTA file of a folder, then pick the list's records from each
doc: |
  Every file of the folder in (hidden files and subfolders left out), wrapped or linear, plain
  or compressed, is linearized by parvel into NAME.lin.fa; qrix then picks the records of ids
  from it into NAME.picked.fa, with their table NAME.picked.txt and its messages in NAME.log.
  NAME is the file name without a compression extension (.gz, .bgz, .bz2, .xz, .zst) and one
  more extension: in/s.2.fa.gz gives s.2.lin.fa. One job per file and step; a failing run
  fails its job and the workflow.

requirements:
  ScatterFeatureRequirement: {}
  StepInputExpressionRequirement: {}

inputs:
  in:
    type: Directory
    loadListing: shallow_listing
  ids: File
  parvel_ram_mib:
    type: int
    default: 80
    doc: memory of each parvel job in MiB (see parvel.cwl)
  qrix_ram_mib:
    type: int
    default: 256
    doc: memory of each qrix job in MiB, 1.25 * (23 + 81 * lines / 1048576) for a list of so many lines

outputs:
  linear:
    type: File[]
    outputSource: linearize/linear
  picked:
    type: {type: array, items: ["null", File]}
    outputSource: pick/filtered_fasta
  tables:
    type: File[]
    outputSource: pick/table_file
  logs:
    type: File[]
    outputSource: pick/messages

steps:
  list:
    run:
      class: ExpressionTool
      requirements:
        InlineJavascriptRequirement: {}
      inputs:
        folder: Directory
      outputs:
        files: File[]
        names: string[]
      expression: |
        ${
          var files = inputs.folder.listing.filter(function (entry) {
            return entry.class == "File" && entry.basename.charAt(0) != ".";
          });
          files.sort(function (a, b) { return a.basename < b.basename ? -1 : a.basename > b.basename ? 1 : 0; });
          var names = files.map(function (file) {
            return file.basename.replace(/\.(gz|bgz|bz2|xz|zst)$/, "").replace(/(.)\.[^.]*$/, "$1");
          });
          return {"files": files, "names": names};
        }
    in:
      folder: in
    out: [files, names]

  linearize:
    run: parvel.cwl
    scatter: [in, name]
    scatterMethod: dotproduct
    in:
      in: list/files
      name: list/names
      out: {valueFrom: $(inputs.name).lin.fa}
      ram_mib: parvel_ram_mib
    out: [linear]

  pick:
    run: qrix.cwl
    scatter: [in, name]
    scatterMethod: dotproduct
    in:
      in: linearize/linear
      name: list/names
      list: ids
      table: {valueFrom: $(inputs.name).picked.txt}
      filtered: {valueFrom: $(inputs.name).picked.fa}
      log: {valueFrom: $(inputs.name).log}
      ram_mib: qrix_ram_mib
    out: [table_file, filtered_fasta, messages]
