// The .NET binding end to end: writes two subcases through KtsWriter, reads
// them back through KtsFile value for value (bit patterns included), and
// checks the failures as KtsException codes. Runs in the current folder.
//
//   mono kts_dotnet_roundtrip.exe
using System;
using System.IO;
using System.Runtime.CompilerServices;
using System.Threading;
using KtsIo;

static class Roundtrip
{
    static int failures;

    static void Expect(bool ok, string what)
    {
        if (ok) return;
        Console.Error.WriteLine("dotnet_roundtrip: " + what + " failed");
        ++failures;
    }

    // The code of the KtsException that action throws, or 0.
    static int CodeOf(Action action)
    {
        try
        {
            action();
        }
        catch (KtsException e)
        {
            Expect(e.Message.Length > 0, "KtsException carries a text (code " + e.Code + ")");
            return e.Code;
        }
        return 0;
    }

    static bool SameBits(double[] a, double[] b)
    {
        if (a.Length != b.Length) return false;
        for (int i = 0; i < a.Length; ++i)
        {
            if (BitConverter.DoubleToInt64Bits(a[i]) != BitConverter.DoubleToInt64Bits(b[i])) return false;
        }
        return true;
    }

    const string Temperature = "Temp\u00e9rature";  // UTF-8 C3 A9
    static readonly double[] Time = { 0.0, 0.5, 1.0 };
    static readonly double[,] Stress = { { 1.0, -0.0 }, { double.PositiveInfinity, 1e-310 },
                                         { BitConverter.Int64BitsToDouble(0x7FF80000000A0D1A), -123456.789 } };
    static readonly double[] StressRowMajor = { 1.0, -0.0, double.PositiveInfinity, 1e-310,
                                                BitConverter.Int64BitsToDouble(0x7FF80000000A0D1A), -123456.789 };

    static void WriteFile(string path)
    {
        using (KtsWriter writer = new KtsWriter(path))
        {
            writer.CreateSubcase("Load 1");
            writer.CreateSubcase("N\u0153ud \U0001F600");  // 2- and 4-byte UTF-8
            Expect(CodeOf(() => writer.CreateSubcase("")) == KtsException.Argument, "empty name refused");
            Expect(CodeOf(() => writer.CreateSubcase("a\0b")) == KtsException.Argument, "NUL in a name refused");
            Expect(CodeOf(() => new KtsWriter("second.kts")) == KtsException.Busy, "second writer refused");
            Expect(!File.Exists("second.kts"), "the refused writer created no file");

            writer.Write("Time", "Time", "Time", Time);
            writer.Write("Stress", "Element 7", "Sxx", Stress);
            writer.CloseSubcase();
            writer.Write(Temperature, "Node 1", "T", new double[] { 293.15, 10.0 }, 1, 2);
            writer.Write(Temperature, "Node 1", "T", new double[] { 1.0 / 3.0 });  // appended
            writer.Write(Temperature, "Node 1", "dT", new double[0]);
            // The pending subcase goes out with Dispose.
        }
    }

    static void ReadFile(string path)
    {
        using (KtsFile file = KtsFile.Open(path, true))
        {
            Expect(file.SubcaseCount == 2, "two subcases");
            Expect(file.UnlistedCount == 0 && file.Problems.Length == 0, "a sound file");
            Expect(file.SubcaseName(0) == "Load 1", "first name");
            Expect(file.SubcaseName(1) == "N\u0153ud \U0001F600", "UTF-8 name read back");
            Expect(file.SeriesCount(0) == 2 && file.SeriesCount(1) == 2, "series counts");

            // File order: datatypes as first written.
            Expect(SameBits(file.Series(0, 0).Values, Time), "the time column");
            KtsSeries stress = file.Series(0, 1);
            Expect(stress.Datatype == "Stress" && stress.Request == "Element 7" && stress.Component == "Sxx",
                   "names of the second series");
            Expect(SameBits(stress.Values, StressRowMajor), "double[,] read back row-major, bit for bit");

            KtsSeries t = file.Series(1, 0);
            KtsSeries dt = file.Series(1, 1);
            Expect(t.Datatype == Temperature && t.Component == "T", "UTF-8 datatype");
            Expect(SameBits(t.Values, new double[] { 293.15, 10.0, 1.0 / 3.0 }), "appended values");
            Expect(dt.Component == "dT" && dt.Values.Length == 0, "an empty series");
            Expect(CodeOf(() => file.Series(1, 2)) == KtsException.Range, "a series index past the end");
        }
    }

    static void Failures()
    {
        Expect(CodeOf(() => new KtsWriter(Path.Combine("missing-folder", "out.kts"))) == KtsException.Open,
               "an output in a missing folder");
        File.WriteAllText("not-kts.txt", "not a KTS file, long enough to hold a header, surely\n");
        Expect(CodeOf(() => KtsFile.Open("not-kts.txt")) == KtsException.Format, "a file that is not KTS");
        Expect(CodeOf(() => KtsFile.Open("missing.kts")) == KtsException.Open, "a missing file");
        try
        {
            KtsFile.Open("missing.kts");
        }
        catch (KtsException e)
        {
            Expect(e.Message.IndexOf("missing.kts") == e.Message.LastIndexOf("missing.kts"),
                   "the open error names the path once: " + e.Message);
        }

        // Negative sizes are argument errors, not "too few values".
        using (KtsWriter sizes = new KtsWriter("sizes.kts"))
        {
            sizes.CreateSubcase("Load");
            double[] two = { 1.0, 2.0 };
            foreach (long[] dims in new long[][] { new long[] { -1, 1 }, new long[] { 1, -2 } })
            {
                string name = dims[0] < 0 ? "rows" : "columns";
                string thrown = "";
                try
                {
                    sizes.Write("D", "R", "C", two, dims[0], dims[1]);
                }
                catch (ArgumentOutOfRangeException e)
                {
                    thrown = e.ParamName;
                }
                Expect(thrown == name, "a negative " + name + " count is ArgumentOutOfRangeException");
            }
        }

        KtsWriter closed = new KtsWriter("closed.kts");
        closed.Dispose();
        closed.Dispose();  // a second Dispose does nothing
        bool threw = false;
        try
        {
            closed.CreateSubcase("Load");
        }
        catch (ObjectDisposedException)
        {
            threw = true;
        }
        Expect(threw, "a call after Dispose throws ObjectDisposedException");
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static void Forget(string path)
    {
        KtsWriter forgotten = new KtsWriter(path);
        forgotten.CreateSubcase("Load");
        forgotten.Write("D", "R", "C", new double[] { 1.5 });
    }

    // A writer never disposed is closed by its handle's finalizer, which
    // writes the pending subcase; then the next writer opens. It is made on a
    // thread of its own, so that no stack slot keeps it alive.
    static void ForgottenWriter()
    {
        Thread maker = new Thread(() => Forget("forgotten.kts"));
        maker.Start();
        maker.Join();
        GC.Collect();
        GC.WaitForPendingFinalizers();
        Expect(CodeOf(() => new KtsWriter("next.kts").Dispose()) == 0,
               "a writer opens after a forgotten one was collected");
        using (KtsFile file = KtsFile.Open("forgotten.kts", true))
        {
            Expect(file.SeriesCount(0) == 1 && SameBits(file.Series(0, 0).Values, new double[] { 1.5 }),
                   "the forgotten writer's pending subcase is in its file");
        }
    }

    static int Main()
    {
        Expect(Kts.Version.Split('.').Length == 3, "Kts.Version is MAJOR.MINOR.PATCH");
        WriteFile("two_subcases.kts");
        ReadFile("two_subcases.kts");
        Failures();
        ForgottenWriter();
        if (failures == 0) Console.WriteLine("dotnet_roundtrip: ok (kts_io_c " + Kts.Version + ")");
        return failures == 0 ? 0 : 1;
    }
}
