// KtsIo: the .NET binding of kts_io over the C interface kts_io_c
// (libkts_io_c.so, kts_io_c.dll; include/kts_io/kts_io.h), by P/Invoke.
//
// Written for the C# that Mono's mcs and the .NET 6+ SDK both compile: no
// spans, no newer syntax. Names and paths go to the _n functions as UTF-8
// bytes with their lengths; values are double[] (a matrix row-major, like
// double[,]). A failure of the C interface is a KtsException with the
// KTS_E_* code and the text of kts_last_error().
//
// The library keeps one writer per process, and its calls must come from one
// thread at a time: dispose a KtsWriter (using) on the thread that made it.
// A KtsWriter left undisposed is closed when the garbage collector finalizes
// its handle (WriterHandle, a SafeHandle): what is pending is written then,
// on the finalizer's thread, and the next writer can open. Files opened for
// reading are independent; a KtsFile left undisposed is closed by the
// finalizer.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace KtsIo
{
    /// <summary>A failure of kts_io_c: its KTS_E_* code and text.</summary>
    public class KtsException : Exception
    {
        // The codes of kts_io.h; the values are fixed.
        public const int Argument = 1;
        public const int Range = 2;
        public const int Open = 3;
        public const int Busy = 4;
        public const int NoMemory = 5;
        public const int WriteFailed = 6;
        public const int Undeclared = 7;
        public const int Refused = 8;
        public const int Format = 9;
        public const int Internal = 10;

        public KtsException(int code, string text) : base(text)
        {
            Code = code;
        }

        /// <summary>The KTS_E_* code (KtsException.Open, ...).</summary>
        public int Code { get; private set; }

        // The calling thread's last failure of kts_io_c, as an exception.
        internal static KtsException Last()
        {
            return new KtsException(Native.kts_last_error_code(),
                                    Native.Text(Native.kts_last_error()));
        }

        internal static void Check(int code)
        {
            if (code != 0) throw Last();
        }
    }

    /// <summary>One series read from a file: its three names and values.</summary>
    public sealed class KtsSeries
    {
        internal KtsSeries(string datatype, string request, string component, double[] values)
        {
            Datatype = datatype;
            Request = request;
            Component = component;
            Values = values;
        }

        public string Datatype { get; private set; }
        public string Request { get; private set; }
        public string Component { get; private set; }
        public double[] Values { get; private set; }
    }

    /// <summary>Writes one KTS 10.01 file: declare every subcase, then write
    /// each subcase's series and close it; Dispose writes what is pending.</summary>
    /// <summary>The native writer: kts_writer_close releases it, at Dispose or
    /// in the finalizer of a writer that was never disposed.</summary>
    internal sealed class WriterHandle : SafeHandle
    {
        private int closeCode;

        internal WriterHandle() : base(IntPtr.Zero, true)
        {
        }

        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        /// <summary>What kts_writer_close returned when the handle was released.</summary>
        internal int CloseCode
        {
            get { return closeCode; }
        }

        protected override bool ReleaseHandle()
        {
            closeCode = Native.kts_writer_close(handle);
            return true;
        }
    }

    /// <summary>Writes one KTS 10.01 file: declare every subcase, then write
    /// each subcase's series and close it; Dispose writes what is pending.
    /// A writer never disposed is closed when it is collected.</summary>
    public sealed class KtsWriter : IDisposable
    {
        private WriterHandle handle;

        /// <summary>Creates the file at path; a file already there is replaced by
        /// a new one at that path (with its permission bits), so that readers
        /// mapping the old one keep it whole. KtsException with KtsException.Open
        /// when it cannot be created, KtsException.Busy while another writer is
        /// open in the process.</summary>
        public KtsWriter(string path)
        {
            byte[] bytes = Native.Utf8(path, "path");
            handle = Native.kts_writer_open_n(bytes, (UIntPtr)bytes.Length);
            if (handle.IsInvalid)
            {
                KtsException failure = KtsException.Last();
                handle.SetHandleAsInvalid();
                throw failure;
            }
        }

        /// <summary>Declares the next subcase; a name already declared is
        /// stored as "name (2)", ...</summary>
        public void CreateSubcase(string name)
        {
            byte[] bytes = Native.Utf8(name, "name");
            KtsException.Check(Native.kts_writer_create_subcase_n(Open(), bytes,
                                                                  (UIntPtr)bytes.Length));
        }

        /// <summary>Appends values, a column of values.Length rows.</summary>
        public void Write(string datatype, string request, string component, double[] values)
        {
            if (values == null) throw new ArgumentNullException("values");
            Write(datatype, request, component, values, values.LongLength, 1);
        }

        /// <summary>Appends a matrix of rows x columns values in row-major order
        /// (values[r * columns + c] is row r, column c).</summary>
        public void Write(string datatype, string request, string component, double[] values,
                          long rows, long columns)
        {
            if (values == null) throw new ArgumentNullException("values");
            if (rows < 0) throw new ArgumentOutOfRangeException("rows", rows, "a row count is never negative");
            if (columns < 0)
            {
                throw new ArgumentOutOfRangeException("columns", columns, "a column count is never negative");
            }
            if (columns != 0 && rows > values.LongLength / columns)
            {
                throw new ArgumentException("values holds fewer than rows x columns values");
            }
            byte[] d = Native.Utf8(datatype, "datatype");
            byte[] r = Native.Utf8(request, "request");
            byte[] c = Native.Utf8(component, "component");
            KtsException.Check(Native.kts_writer_write_n(
                Open(), d, (UIntPtr)d.Length, r, (UIntPtr)r.Length, c, (UIntPtr)c.Length,
                values, rows, columns));
        }

        /// <summary>Appends a matrix; C# holds double[,] row-major, as the file does.</summary>
        public void Write(string datatype, string request, string component, double[,] values)
        {
            if (values == null) throw new ArgumentNullException("values");
            double[] flat = new double[values.Length];
            Buffer.BlockCopy(values, 0, flat, 0, values.Length * sizeof(double));
            Write(datatype, request, component, flat, values.GetLongLength(0),
                  values.GetLongLength(1));
        }

        /// <summary>Writes the subcase gathered since the last close, if it
        /// holds data. KtsException.WriteFailed or .Undeclared when that failed.</summary>
        public void CloseSubcase()
        {
            KtsException.Check(Native.kts_writer_close_subcase(Open()));
        }

        /// <summary>Writes what is pending and closes the file; the writer is
        /// closed also when this throws. A second call does nothing.</summary>
        public void Close()
        {
            if (handle.IsClosed) return;
            handle.Dispose();
            KtsException.Check(handle.CloseCode);
        }

        /// <summary>Close(): a failure to write the last subcase still throws.</summary>
        public void Dispose()
        {
            Close();
        }

        private WriterHandle Open()
        {
            if (handle.IsClosed) throw new ObjectDisposedException("KtsWriter");
            return handle;
        }
    }

    /// <summary>A KTS 10.01 file opened for reading.</summary>
    public sealed class KtsFile : IDisposable
    {
        private IntPtr handle;

        private KtsFile(IntPtr handle)
        {
            this.handle = handle;
        }

        ~KtsFile()
        {
            Release();
        }

        /// <summary>Opens a file, salvaging a damaged one (each problem a
        /// warning line on standard error, and in Problems); strict refuses
        /// any problem with KtsException.Format.</summary>
        public static KtsFile Open(string path, bool strict = false)
        {
            byte[] bytes = Native.Utf8(path, "path");
            IntPtr h = strict ? Native.kts_file_open_strict_n(bytes, (UIntPtr)bytes.Length)
                              : Native.kts_file_open_n(bytes, (UIntPtr)bytes.Length);
            if (h == IntPtr.Zero) throw KtsException.Last();
            return new KtsFile(h);
        }

        /// <summary>The subcases of the file's subcase table.</summary>
        public int SubcaseCount
        {
            get { return Native.kts_file_subcase_count(Handle()); }
        }

        /// <summary>Subcases written after the listed ones (indexes
        /// SubcaseCount and up, named "").</summary>
        public int UnlistedCount
        {
            get { return Native.kts_file_unlisted_count(Handle()); }
        }

        /// <summary>The problems a salvaging open skipped, "offset N: what".</summary>
        public string[] Problems
        {
            get
            {
                IntPtr h = Handle();
                string[] problems = new string[Native.kts_file_problem_count(h)];
                for (int i = 0; i < problems.Length; ++i)
                {
                    problems[i] = Native.Text(Native.kts_file_problem(h, i));
                }
                return problems;
            }
        }

        public string SubcaseName(int subcase)
        {
            IntPtr name = Native.kts_file_subcase_name(Handle(), subcase);
            if (name == IntPtr.Zero) throw new ArgumentOutOfRangeException("subcase");
            return Native.Text(name);
        }

        public int SeriesCount(int subcase)
        {
            int count = Native.kts_file_series_count(Handle(), subcase);
            if (count < 0) throw new ArgumentOutOfRangeException("subcase");
            return count;
        }

        /// <summary>Series index of a subcase, in file order; the values are copied.</summary>
        public KtsSeries Series(int subcase, int index)
        {
            IntPtr datatype, request, component, values;
            long count;
            KtsException.Check(Native.kts_file_series(Handle(), subcase, index, out datatype,
                                                      out request, out component, out values,
                                                      out count));
            if (count > int.MaxValue) throw new KtsException(KtsException.Range, "series too long for an array");
            double[] copy = new double[count];
            if (count > 0) Marshal.Copy(values, copy, 0, (int)count);
            return new KtsSeries(Native.Text(datatype), Native.Text(request), Native.Text(component),
                                 copy);
        }

        public void Dispose()
        {
            Release();
            GC.SuppressFinalize(this);
        }

        private void Release()
        {
            if (handle == IntPtr.Zero) return;
            Native.kts_file_close(handle);
            handle = IntPtr.Zero;
        }

        private IntPtr Handle()
        {
            if (handle == IntPtr.Zero) throw new ObjectDisposedException("KtsFile");
            return handle;
        }
    }

    internal static class Native
    {
        // libkts_io_c.so on Linux, kts_io_c.dll on Windows: the runtimes add
        // prefix and suffix.
        private const string Library = "kts_io_c";

        [DllImport(Library)] internal static extern WriterHandle kts_writer_open_n(byte[] path, UIntPtr length);
        [DllImport(Library)] internal static extern int kts_writer_create_subcase_n(WriterHandle w, byte[] name, UIntPtr length);
        [DllImport(Library)] internal static extern int kts_writer_write_n(
            WriterHandle w, byte[] datatype, UIntPtr datatypeLength, byte[] request, UIntPtr requestLength,
            byte[] component, UIntPtr componentLength, double[] values, long rows, long columns);
        [DllImport(Library)] internal static extern int kts_writer_close_subcase(WriterHandle w);
        [DllImport(Library)] internal static extern int kts_writer_close(IntPtr w);

        [DllImport(Library)] internal static extern IntPtr kts_last_error();
        [DllImport(Library)] internal static extern int kts_last_error_code();
        [DllImport(Library)] internal static extern IntPtr kts_version();

        [DllImport(Library)] internal static extern IntPtr kts_file_open_n(byte[] path, UIntPtr length);
        [DllImport(Library)] internal static extern IntPtr kts_file_open_strict_n(byte[] path, UIntPtr length);
        [DllImport(Library)] internal static extern int kts_file_problem_count(IntPtr f);
        [DllImport(Library)] internal static extern IntPtr kts_file_problem(IntPtr f, int index);
        [DllImport(Library)] internal static extern int kts_file_unlisted_count(IntPtr f);
        [DllImport(Library)] internal static extern int kts_file_subcase_count(IntPtr f);
        [DllImport(Library)] internal static extern IntPtr kts_file_subcase_name(IntPtr f, int subcase);
        [DllImport(Library)] internal static extern int kts_file_series_count(IntPtr f, int subcase);
        [DllImport(Library)] internal static extern int kts_file_series(
            IntPtr f, int subcase, int index, out IntPtr datatype, out IntPtr request,
            out IntPtr component, out IntPtr values, out long count);
        [DllImport(Library)] internal static extern void kts_file_close(IntPtr f);

        // Strict UTF-8: a string with a lone surrogate is refused rather than
        // written as U+FFFD under another name.
        private static readonly UTF8Encoding StrictUtf8 = new UTF8Encoding(false, true);

        internal static byte[] Utf8(string text, string what)
        {
            if (text == null) throw new ArgumentNullException(what);
            try
            {
                return StrictUtf8.GetBytes(text);
            }
            catch (EncoderFallbackException)
            {
                throw new ArgumentException(what + " is not valid Unicode (a lone surrogate)", what);
            }
        }

        // A NUL-terminated UTF-8 string of kts_io_c ("" for NULL).
        internal static string Text(IntPtr text)
        {
            if (text == IntPtr.Zero) return "";
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0) ++length;
            byte[] bytes = new byte[length];
            Marshal.Copy(text, bytes, 0, length);
            return System.Text.Encoding.UTF8.GetString(bytes);
        }
    }

    /// <summary>The version of kts_io_c, "MAJOR.MINOR.PATCH".</summary>
    public static class Kts
    {
        public static string Version
        {
            get { return Native.Text(Native.kts_version()); }
        }
    }
}
