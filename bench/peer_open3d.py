#!/usr/bin/python3
# The peer's side of the render benchmark: Open3D's Visualizer (its default look: back
# faces culled, lit) turning a mesh through N frames in a hidden 640 x 480 window, each
# frame drawn and read back, then the same turntable written as PNGs and made a video
# by ffmpeg, as a user of Open3D makes one. Prints one "name seconds" line per figure:
# load (the mesh read and shown once), frame (one frame drawn and read back), frames (the
# turntable's PNGs), ffmpeg (the video).
# Usage: peer_open3d.py MESH N FRAMES_DIR
import subprocess
import sys
import time

import open3d as o3d


def main():
    mesh_path, frames, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    t_load = time.perf_counter()
    mesh = o3d.io.read_triangle_mesh(mesh_path)
    vis = o3d.visualization.Visualizer()
    vis.create_window(width=640, height=480, visible=False)
    vis.add_geometry(mesh)
    print("load %.3f" % (time.perf_counter() - t_load))
    view = vis.get_view_control()
    step = 2094.0 / frames  # Open3D turns about 0.003 radians a unit: a whole turn

    # Drawing and reading back alone, per frame (the median of the frames).
    times = []
    for _ in range(min(frames, 16)):
        view.rotate(step, 0.0)
        t0 = time.perf_counter()
        vis.capture_screen_float_buffer(do_render=True)
        times.append(time.perf_counter() - t0)
    times.sort()
    print("frame %.4f" % times[len(times) // 2])

    # The turntable as PNG files, then the video.
    t0 = time.perf_counter()
    for i in range(frames):
        view.rotate(step, 0.0)
        vis.capture_screen_image("%s/frame-%06d.png" % (out, i), do_render=True)
    pictures = time.perf_counter() - t0
    vis.destroy_window()
    t1 = time.perf_counter()
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-framerate", "30", "-i",
                    out + "/frame-%06d.png", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                    out + "/video.mp4"], check=True)
    print("frames %.3f" % pictures)
    print("ffmpeg %.3f" % (time.perf_counter() - t1))


if __name__ == "__main__":
    main()
