"""The end-to-end scripts' check of the pictures a driver saved."""
import os
import subprocess


def picture_problems(report, outdir, shots):
    """One problem for each named picture the driver did not report and save,
    or saved with fewer than 16 colours (a blank or half-drawn window)."""
    problems = []
    for shot in shots:
        path = os.path.join(outdir, shot + ".png")
        if not report.get(shot) or not os.path.exists(path):
            problems.append("no picture of " + shot)
            continue
        colours = int(subprocess.run(["convert", path, "-format", "%k", "info:"], capture_output=True,
                                     text=True).stdout or 0)
        if colours < 16:
            problems.append("the picture of %s is blank (%d colours)" % (shot, colours))
    return problems
